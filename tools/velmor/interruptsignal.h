#ifndef VELMORTOOL_INTERRUPTSIGNAL_H
#define VELMORTOOL_INTERRUPTSIGNAL_H

#include <QObject>

class QSocketNotifier;

namespace VelmorTool
{

/**
 * Turns SIGINT (Ctrl-C), SIGTERM and SIGHUP into the signal raised(), delivered
 * from the event loop, so that the work in progress can end in order:
 * files complete, state saved, lock released.
 *
 * The handler only writes the signal's number into a pipe (all it may do
 * in a signal handler) and puts the default action back: a second Ctrl-C
 * ends the program at once. The destructor restores the previous handlers.
 * One instance at a time.
 */
class InterruptSignal : public QObject
{
    Q_OBJECT
public:
    explicit InterruptSignal(QObject *parent = nullptr);
    ~InterruptSignal() override;

    /** The exit status a shell gives a program ended by @p signal: 128 plus its number. */
    static int exitCode(int signal);

Q_SIGNALS:
    void raised(int signal);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace VelmorTool

#endif
