/*
 * Defines the defaulted constructor and destructor out of line; the multiget questions remain pure
 * virtual.
 */
#include "davmultigetprotocol.h"

using namespace Velmor;

DavMultigetProtocol::DavMultigetProtocol() = default;

DavMultigetProtocol::~DavMultigetProtocol() = default;
