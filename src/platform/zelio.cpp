#include "zelio.h"

#include "zeliodavjob.h"
#include "zeliodebug_p.h"
#include "zeliodeletejob.h"
#include "zeliojob_p.h"
#include "zelioscheduler_p.h"
#include "zellocalizedstring.h"
#include "zeliostoredtransferjob.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QThreadStorage>

#include <algorithm>
#include <atomic>

namespace ZelIO
{

namespace
{

constexpr int DefaultTransferTimeout = 60000;
constexpr qint64 DefaultMaxResponseSize = qint64(256) * 1024 * 1024;
// Measured on the five servers of the interop suite (bench/README.md).
constexpr int DefaultMaxRequestsPerOrigin = 1;
constexpr int DefaultMaxRetryAfter = 60000;
constexpr int DefaultMaxRetries = 3;

/**
 * Process-wide transport settings. VELMOR_TRANSFER_TIMEOUT_MS and
 * VELMOR_CA_FILE are read once, when the settings are first used; calls to
 * the setters override the environment.
 */
struct Settings {
    Settings()
    {
        bool ok = false;
        const int timeout = qEnvironmentVariableIntValue("VELMOR_TRANSFER_TIMEOUT_MS", &ok);
        if (ok && timeout > 0) {
            transferTimeout = timeout;
        }
        const QString caFile = qEnvironmentVariable("VELMOR_CA_FILE");
        if (!caFile.isEmpty()) {
            const auto certificates = QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
            if (certificates.isEmpty()) {
                qCWarning(ZELIO_LOG) << "No certificate could be read from VELMOR_CA_FILE" << caFile;
            }
            addedCas = certificates;
        }
    }

    std::atomic<int> transferTimeout{DefaultTransferTimeout};
    std::atomic<int> requestDeadline{0};
    std::atomic<int> maxRedirections{10};
    std::atomic<qint64> maxResponseSize{DefaultMaxResponseSize};
    std::atomic<int> maxRequestsPerOrigin{DefaultMaxRequestsPerOrigin};
    std::atomic<int> maxRetryAfter{DefaultMaxRetryAfter};
    std::atomic<int> maxRetries{DefaultMaxRetries};
    /** Counts the changes of the trusted CAs. */
    std::atomic<int> caGeneration{0};

    QMutex mutex;
    QList<QSslCertificate> addedCas;
    /** The system's CAs plus addedCas, built on first use after a change. */
    QList<QSslCertificate> trustedCas;
};

Settings &settings()
{
    static Settings s;
    return s;
}

} // namespace

namespace
{

struct ThreadManager {
    QNetworkAccessManager manager;
    /** The set of trusted CAs the manager's connections were made with. */
    int caGeneration = 0;
};

} // namespace

namespace
{

QThreadStorage<ThreadManager *> &threadManagers()
{
    static QThreadStorage<ThreadManager *> managers;
    return managers;
}

/**
 * Ends the main thread's manager while the application object still has its
 * event dispatcher. Left to QThreadStorage, the manager would go only in the
 * application object's last step, after its event dispatcher is gone: the
 * replies whose deletion was still queued (a program that runs its jobs with
 * exec() has no outer event loop to deliver it) and the manager's network
 * thread are then torn down in an order that leaves that thread's connection,
 * its queued calls and its thread data alive at exit.
 */
void endMainThreadManager()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deleting the manager aborts what is still in flight and waits for its
    // network thread to end.
    threadManagers().setLocalData(nullptr);
    QCoreApplication::sendPostedEvents();
}

} // namespace

QNetworkAccessManager *threadNetworkManager()
{
    // One manager per thread, so that its connections are kept alive and
    // reused; QThreadStorage deletes it when the thread ends, and the main
    // thread's goes when the application object is destroyed, first thing
    // (endMainThreadManager()).
    QThreadStorage<ThreadManager *> &managers = threadManagers();
    if (!managers.hasLocalData() || !managers.localData()) {
        managers.setLocalData(new ThreadManager);
        const QCoreApplication *application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread()) {
            qAddPostRoutine(endMainThreadManager);
        }
    }
    ThreadManager *local = managers.localData();
    const int generation = settings().caGeneration;
    if (local->caGeneration != generation) {
        // A connection keeps the TLS configuration it was opened with: after
        // CAs were added, drop the idle connections, once nothing is in
        // flight (dropping the cache stops the manager's network thread).
        const auto replies = local->manager.findChildren<QNetworkReply *>();
        const bool busy = std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
            return reply->isRunning();
        });
        if (!busy) {
            local->manager.clearConnectionCache();
            local->caGeneration = generation;
        }
    }
    return &local->manager;
}

QSslConfiguration requestSslConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    Settings &s = settings();
    QMutexLocker locker(&s.mutex);
    if (!s.addedCas.isEmpty()) {
        if (s.trustedCas.isEmpty()) {
            s.trustedCas = QSslConfiguration::systemCaCertificates() + s.addedCas;
        }
        configuration.setCaCertificates(s.trustedCas);
    }
    return configuration;
}

DavJob *davPropFind(const QUrl &url, const QString &document, const QString &depth, JobFlags flags)
{
    Q_UNUSED(flags)
    return static_cast<DavJob *>(JobPrivate::create(JobPrivate::Kind::PropFind, url, document.toUtf8(), depth.toLatin1()));
}

DavJob *davReport(const QUrl &url, const QString &document, const QString &depth, JobFlags flags)
{
    Q_UNUSED(flags)
    return static_cast<DavJob *>(JobPrivate::create(JobPrivate::Kind::Report, url, document.toUtf8(), depth.toLatin1()));
}

DavJob *davPropPatch(const QUrl &url, const QString &document, JobFlags flags)
{
    Q_UNUSED(flags)
    return static_cast<DavJob *>(JobPrivate::create(JobPrivate::Kind::PropPatch, url, document.toUtf8()));
}

DavJob *davMkCol(const QUrl &url, const QString &document, JobFlags flags)
{
    Q_UNUSED(flags)
    return static_cast<DavJob *>(JobPrivate::create(JobPrivate::Kind::MkCol, url, document.toUtf8()));
}

DavJob *davMkCalendar(const QUrl &url, const QString &document, JobFlags flags)
{
    Q_UNUSED(flags)
    return static_cast<DavJob *>(JobPrivate::create(JobPrivate::Kind::MkCalendar, url, document.toUtf8()));
}

StoredTransferJob *storedGet(const QUrl &url, LoadType reload, JobFlags flags)
{
    Q_UNUSED(reload)
    Q_UNUSED(flags)
    return static_cast<StoredTransferJob *>(JobPrivate::create(JobPrivate::Kind::Get, url));
}

StoredTransferJob *storedPut(const QByteArray &data, const QUrl &url, int permissions, JobFlags flags)
{
    Q_UNUSED(permissions)
    Q_UNUSED(flags)
    return static_cast<StoredTransferJob *>(JobPrivate::create(JobPrivate::Kind::Put, url, data));
}

DeleteJob *del(const QUrl &url, JobFlags flags)
{
    Q_UNUSED(flags)
    return static_cast<DeleteJob *>(JobPrivate::create(JobPrivate::Kind::Delete, url));
}

bool isTransportFailure(int errorCode)
{
    return errorCode > 0 && errorCode != ErrorResourceGone && errorCode != ErrorHttpStatus;
}

namespace
{

int portOrDefault(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

} // namespace

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    // QUrl keeps registered names in lower case already, but not every
    // caller's URL went through its parser the same way.
    return !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOrDefault(a) == portOrDefault(b);
}

QUrl withCredentialsOf(const QUrl &target, const QUrl &credentials)
{
    QUrl url = target;
    url.setUserInfo(QString());
    if (!isSameOrigin(target, credentials)) {
        return url;
    }
    // Decoded and set again, so that every character of the user name and
    // password is encoded the way QUrl encodes it for the request.
    const QString userName = credentials.userName(QUrl::FullyDecoded);
    const QString password = credentials.password(QUrl::FullyDecoded);
    if (!userName.isEmpty()) {
        url.setUserName(userName, QUrl::DecodedMode);
    }
    if (!password.isEmpty()) {
        url.setPassword(password, QUrl::DecodedMode);
    }
    return url;
}

QString buildErrorString(int errorCode, const QString &errorText)
{
    // The text that goes with each code is what the request job sets: the
    // host for connection failures, the URL for request-level ones, the
    // reason phrase for an HTTP status.
    const char *message = nullptr;
    switch (errorCode) {
    case NoError:
        return errorText;
    case ErrorMalformedUrl:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Malformed URL %1.");
        break;
    case ErrorHostNotFound:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Unknown host %1.");
        break;
    case ErrorConnectionRefused:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Could not connect to host %1: Connection refused.");
        break;
    case ErrorConnectionClosed:
        message = QT_TRANSLATE_NOOP("zavuvuror", "The connection to host %1 was closed before the answer was complete.");
        break;
    case ErrorTimeout:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Timeout on server %1: no data was received in time.");
        break;
    case ErrorTlsFailed:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Could not establish a secure connection to %1.");
        break;
    case ErrorTooManyRedirects:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Too many redirections while requesting %1.");
        break;
    case ErrorInsecureRedirect:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Refused a redirection from a secure connection to the insecure URL %1.");
        break;
    case ErrorResponseTooLarge:
        message = QT_TRANSLATE_NOOP("zavuvuror", "The answer from %1 is larger than the size limit.");
        break;
    case ErrorAborted:
        message = QT_TRANSLATE_NOOP("zavuvuror", "The request to %1 was aborted.");
        break;
    case ErrorNetwork:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Network error: %1.");
        break;
    case ErrorDeadlineExceeded:
        message = QT_TRANSLATE_NOOP("zavuvuror", "The request to %1 did not end within its deadline.");
        break;
    case ErrorOtherOriginRefused:
        message = QT_TRANSLATE_NOOP("zavuvuror", "Refused a request to %1: it is at another origin, and the job allows none.");
        break;
    case ErrorResourceGone:
        message = QT_TRANSLATE_NOOP("zavuvuror", "The resource %1 does not exist.");
        break;
    case ErrorHttpStatus:
        message = QT_TRANSLATE_NOOP("zavuvuror", "The server reported an error: %1.");
        break;
    default:
        return zeli18nd("zavuvuror", "Unknown error code %1\n%2").subs(errorCode).subs(errorText).toString();
    }
    return zeli18nd("zavuvuror", message).subs(errorText).toString();
}

void setTransferTimeout(int msecs)
{
    settings().transferTimeout = msecs > 0 ? msecs : DefaultTransferTimeout;
}

int transferTimeout()
{
    return settings().transferTimeout;
}

void setRequestDeadline(int msecs)
{
    settings().requestDeadline = qMax(0, msecs);
}

int requestDeadline()
{
    return settings().requestDeadline;
}

void setMaxRedirections(int count)
{
    settings().maxRedirections = qMax(0, count);
}

int maxRedirections()
{
    return settings().maxRedirections;
}

void setMaxResponseSize(qint64 bytes)
{
    settings().maxResponseSize = bytes > 0 ? bytes : DefaultMaxResponseSize;
}

qint64 maxResponseSize()
{
    return settings().maxResponseSize;
}

void setMaxRequestsPerOrigin(int count)
{
    settings().maxRequestsPerOrigin = count > 0 ? count : DefaultMaxRequestsPerOrigin;
    Scheduler::instance().limitChanged();
}

int maxRequestsPerOrigin()
{
    return settings().maxRequestsPerOrigin;
}

void setMaxRetryAfter(int msecs)
{
    settings().maxRetryAfter = msecs >= 0 ? msecs : DefaultMaxRetryAfter;
}

int maxRetryAfter()
{
    return settings().maxRetryAfter;
}

void setMaxRetries(int count)
{
    settings().maxRetries = count >= 0 ? count : DefaultMaxRetries;
}

int maxRetries()
{
    return settings().maxRetries;
}

void addCaCertificates(const QList<QSslCertificate> &certificates)
{
    Settings &s = settings();
    QMutexLocker locker(&s.mutex);
    s.addedCas += certificates;
    s.trustedCas.clear();
    ++s.caGeneration;
}

bool addCaCertificatesFromFile(const QString &path)
{
    const auto certificates = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (certificates.isEmpty()) {
        return false;
    }
    addCaCertificates(certificates);
    return true;
}

} // namespace ZelIO
