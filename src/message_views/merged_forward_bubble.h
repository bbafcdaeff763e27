#pragma once

#include "message_views/merged_forward.h"

#include <QAbstractButton>
#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace vontu {

// The card of a merged forward (content type 15): its title, at most three summary lines, a
// divider and the "聊天记录" footer, in the row's bubble colours. A tap opens the record page.
class MergedForwardBubble final : public QAbstractButton {
    Q_OBJECT
public:
    MergedForwardBubble(const QVariantMap& message, bool own, QWidget* parent = nullptr);

    const MergedForwardView& content() const { return _view; }
    void openRecords();
    QSize sizeHint() const override;

    // Installs the bubble as the content view of type 15.
    static void install();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MergedForwardView _view;
    bool _own;
};

// The records of one merged forward as a list of cards: sender, time and content by type.
// Pictures open the gallery viewer and cards the card page through the makers other work
// installs; without them pictures show their failure box and a card opens nothing.
class MergedForwardDetailPage final : public QWidget {
    Q_OBJECT
public:
    explicit MergedForwardDetailPage(QList<QVariantMap> records, QWidget* parent = nullptr);

    struct Makers {
        // The picture of a record's payload, for a box of the size; nullptr: the failure box.
        std::function<QWidget*(const QVariantMap& payload, QSize size, QWidget* parent)> picture;
        // Opens the gallery viewer on the items at the index.
        std::function<void(const QWidget* from, const QList<QVariantMap>& items, int index)> openGallery;
        // Opens the card page of a personal or group card.
        std::function<void(const QWidget* from, const QVariantMap& card)> openCard;
    };
    static void setMakers(Makers makers);

    const QList<QVariantMap>& records() const { return _records; }
    // What each record's card shows, in reading order (tests and screen readers).
    QStringList recordTexts() const;

private:
    QWidget* recordRow(int index, QWidget* parent);
    QWidget* recordContent(int index, QWidget* parent);

    QList<QVariantMap> _records;
    QList<QVariantMap> _gallery;
    QStringList _texts;
};

}  // namespace vontu
