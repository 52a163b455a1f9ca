#ifndef UNDOCUMENTEDSAMPLE_H
#define UNDOCUMENTEDSAMPLE_H

// A public header with gaps planted for tests/docs: every name containing
// "Planted" lacks a doc comment and must be reported; every name containing
// "Documented" has one and must not be.

#include "velmor_export.h"

#include <QObject>

namespace Velmor
{

/** A documented class. */
class VELMOR_EXPORT DocumentedSample : public QObject
{
    Q_OBJECT
public:
    /** Documented. */
    int documentedGetter() const;
    int plantedGetter() const;

    /** Documented. */
    enum DocumentedKind { First, Second };
    enum PlantedKind { Third };

Q_SIGNALS:
    void plantedSignal();

protected:
    /** Documented. */
    void documentedProtected();
    void plantedProtected();

private:
    void privateHelperIsNotChecked();
};

class VELMOR_EXPORT PlantedClass
{
public:
    /** Documented, but its class is not. */
    void documentedMemberOfPlantedClass();
};

VELMOR_EXPORT int plantedFreeFunction();

} // namespace Velmor

VELMOR_EXPORT int plantedGlobalFunction();

#endif
