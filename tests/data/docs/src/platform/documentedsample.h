#ifndef DOCUMENTEDSAMPLE_H
#define DOCUMENTEDSAMPLE_H

// A public header without gaps: tests/docs expects no warning about it.

/** A documented class in the global namespace. */
class DocumentedGlobalSample
{
public:
    /** Documented. */
    explicit DocumentedGlobalSample(int value);
    /** Documented; @p value is kept. */
    void setDocumentedValue(int value);
};

/** A documented free function. */
int documentedGlobalFunction();

#endif
