#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vontu {

// The meetings known to have ended, fed by the link (a "meeting_ended" push or the list of ended
// meetings after connecting) and read by message previews and meeting cards, which must not offer
// to join a meeting that is over.
class MeetingStatusNotifier final : public QObject {
    Q_OBJECT
public:
    static MeetingStatusNotifier& instance();

    // Adds the id; a new id is printed and announced on meetingEnded, a known one is ignored.
    void markEnded(const QString& meetingId);
    void markAllEnded(const QStringList& meetingIds);

    bool isEnded(const QString& meetingId) const { return _ended.contains(meetingId); }
    QSet<QString> endedMeetings() const { return _ended; }

    void resetForTests() { _ended.clear(); }

signals:
    // One emission per meeting, the first time it is known to have ended. Listeners connect with
    // Qt::QueuedConnection, like the link's streams: they hear of it after the feeding step.
    void meetingEnded(const QString& meetingId);

private:
    MeetingStatusNotifier() = default;

    QSet<QString> _ended;
};

}  // namespace vontu
