#ifndef VELMORTOOL_PROGRESSMETER_H
#define VELMORTOOL_PROGRESSMETER_H

#include <QHash>
#include <QObject>

class ZelJob;

namespace VelmorTool
{

/**
 * What the jobs of a sync report of their progress (ZelJob::Bytes,
 * ZelJob::Items), added up for the progress bar: the bytes received by every
 * job watched, and per share (a collection) the items its fetch jobs have
 * fetched, with the part of a fetch in flight that its bytes say has
 * arrived. Nothing is computed from the items themselves.
 */
class ProgressMeter : public QObject
{
    Q_OBJECT
public:
    explicit ProgressMeter(QObject *parent = nullptr);
    ~ProgressMeter() override;

    /** Counts the bytes @p job receives from now on. */
    void watch(ZelJob *job);
    /** Counts the bytes of @p job, and the items it fetches for @p share, from now on. */
    void watchFetch(ZelJob *job, const void *share);

    /** The bytes all watched jobs have received. */
    qint64 bytes() const;
    /** The items all fetch jobs have fetched. */
    qint64 items() const;
    /**
     * The items fetched for @p share: those of its finished fetch jobs, and
     * of each running one what it reported or, where more, the items it
     * asked for times the share of its answer's bytes received so far.
     */
    double progress(const void *share) const;

private:
    struct Running {
        qulonglong asked = 0;
        qulonglong fetched = 0;
        qulonglong bytes = 0;
        qulonglong bytesTotal = 0;
    };
    struct Share {
        qint64 done = 0;
        QHash<const ZelJob *, Running> running;
    };

    qint64 m_bytes = 0;
    qint64 m_items = 0;
    QHash<const void *, Share> m_shares;
};

} // namespace VelmorTool

#endif
