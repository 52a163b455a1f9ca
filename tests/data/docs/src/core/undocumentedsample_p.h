// This file is not part of the Velmor public API.
// It may change without notice.
#ifndef UNDOCUMENTEDSAMPLE_P_H
#define UNDOCUMENTEDSAMPLE_P_H

namespace Velmor
{
class PrivateHeaderIsNotChecked
{
public:
    int privateHeaderMember();
};
int privateHeaderFunction();
}

#endif
