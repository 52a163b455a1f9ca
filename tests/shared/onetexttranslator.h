#ifndef ONETEXTTRANSLATOR_H
#define ONETEXTTRANSLATOR_H

#include <QString>
#include <QTranslator>

/**
 * A translator for one text of one context, as a .qm file of that
 * translation domain would give it; install it with
 * QCoreApplication::installTranslator().
 */
class OneTextTranslator : public QTranslator
{
public:
    OneTextTranslator(const char *context, const char *source, const QString &translation)
        : m_context(context)
        , m_source(source)
        , m_translation(translation)
    {
    }

    bool isEmpty() const override
    {
        return false;
    }

    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (qstrcmp(context, m_context) == 0 && qstrcmp(sourceText, m_source) == 0) {
            return m_translation;
        }
        return QString();
    }

private:
    const char *m_context;
    const char *m_source;
    QString m_translation;
};

#endif
