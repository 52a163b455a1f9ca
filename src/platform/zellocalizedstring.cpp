/*
 * Looks a text up once, at construction, and gathers arguments in copies; placeholders are filled
 * only in toString().
 */
#include "zellocalizedstring.h"

#include <QCoreApplication>

ZelLocalizedString::ZelLocalizedString() = default;

ZelLocalizedString::ZelLocalizedString(const char *domain, const char *text)
    : m_text(QCoreApplication::translate(domain, text))
{
}

ZelLocalizedString ZelLocalizedString::subs(const QString &argument) const
{
    ZelLocalizedString copy(*this);
    // The order of calls sets the numbers: the first argument fills "%1", the second "%2". The
    // original stays unchanged and can be reused.
    copy.m_arguments.append(argument);
    return copy;
}

ZelLocalizedString ZelLocalizedString::subs(int argument) const
{
    return subs(QString::number(argument));
}

QString ZelLocalizedString::toString() const
{
    // Fill all placeholders in one pass, so that a "%1" inside an argument
    // (a server's text, say) is never taken for a placeholder.
    QString out;
    out.reserve(m_text.size());
    for (int i = 0; i < m_text.size(); ++i) {
        const QChar c = m_text.at(i);
        if (c == QLatin1Char('%') && i + 1 < m_text.size() && m_text.at(i + 1).isDigit()) {
            int j = i + 1;
            int number = 0;
            // Reads "%10" as argument ten, not argument one and a "0". The bound stops long digit
            // runs before the number can overflow.
            while (j < m_text.size() && m_text.at(j).isDigit() && number < 100) {
                number = number * 10 + m_text.at(j).digitValue();
                ++j;
            }
            if (number >= 1 && number <= m_arguments.size()) {
                out += m_arguments.at(number - 1);
                // Steps to the last digit, as the loop's own increment moves past it.
                i = j - 1;
                continue;
            }
        }
        // A placeholder without an argument stays visible as written.
        out += c;
    }
    return out;
}

ZelLocalizedString zeli18nd(const char *domain, const char *text)
{
    return ZelLocalizedString(domain, text);
}
