#ifndef ZELLOCALIZEDSTRING_H
#define ZELLOCALIZEDSTRING_H

#include "velmor_export.h"

#include <QString>
#include <QStringList>

/**
 * A user-visible text that has been looked up in a translation domain and
 * waits for its placeholders ("%1", "%2", ...) to be filled.
 *
 * The lookup goes through QCoreApplication::translate() with the domain as
 * context, so an application that installs a QTranslator for the domain
 * gets translated messages. subs() fills the placeholders in order;
 * toString() gives the final text.
 */
class VELMOR_EXPORT ZelLocalizedString
{
public:
    ZelLocalizedString();
    /** Looks up @p text in the translation domain @p domain; see zeli18nd(). */
    ZelLocalizedString(const char *domain, const char *text);

    /** Fills the next placeholder with a string, unchanged. */
    ZelLocalizedString subs(const QString &argument) const;
    /** Fills the next placeholder with an integer in decimal, no field width. */
    ZelLocalizedString subs(int argument) const;

    /** The translated text with every placeholder given so far filled in. */
    QString toString() const;

private:
    QString m_text;
    QStringList m_arguments;
};

/** Looks up @p text in the translation domain @p domain. */
VELMOR_EXPORT ZelLocalizedString zeli18nd(const char *domain, const char *text);

#endif
