#ifndef VELMOR_XMLQUERYBUILDER_H
#define VELMOR_XMLQUERYBUILDER_H

#include "velmor_export.h"

#include <QDomDocument>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

namespace Velmor
{

/**
 * Builds one kind of XML request body from a few named parameters.
 *
 * The protocol strategies create builders and hand them out through shared
 * pointers; each call creates new ones. Elements carry a namespace and no
 * prefix; callers send the document as toString(1).
 */
class VELMOR_EXPORT XMLQueryBuilder
{
public:
    /** How builders are handed out: shared by the strategy's caller and the job step that sends the query. */
    typedef std::shared_ptr<XMLQueryBuilder> Ptr;

    /** A builder without parameters. */
    XMLQueryBuilder();
    /** Destroys the builder and its parameters. */
    virtual ~XMLQueryBuilder();

    /** A new document from the current parameters; the builder does not change. */
    virtual QDomDocument buildQuery() const = 0;

    /** The MIME type of the items the query finds; empty for most builders. */
    virtual QString mimeType() const = 0;

    /** Stores @p value under @p key, replacing what was stored there. */
    void setParameter(const QString &key, const QVariant &value);
    /** The value stored under @p key, or an invalid QVariant. */
    QVariant parameter(const QString &key) const;

private:
    Q_DISABLE_COPY(XMLQueryBuilder)
    QMap<QString, QVariant> mParameters;
};

} // namespace Velmor

#endif
