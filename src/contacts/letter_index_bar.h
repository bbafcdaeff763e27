#pragma once

#include <QWidget>

#include <optional>

namespace vontu {

// The column of "★" and "A" to "Z" at the right edge of the contact list. It answers vertical
// drags: every move of the pointer chooses the entry under it ("★" stands for "#"), and the end
// of the drag is reported. The chosen letter is drawn larger, bold and in the primary colour.
class LetterIndexBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntries = 27;

    explicit LetterIndexBar(QWidget* parent = nullptr);

    void setCurrentLetter(const std::optional<QString>& key);
    // The bucket key of the entry at a height measured from the top of the letter column, for an
    // area of the given height: floor(y / (H / 27)) clamped to the entries.
    static QString keyAt(double y, double areaHeight);
    // Where the letter column starts inside the bar.
    int columnTop() const;
    // The centre of an entry in the bar's coordinates (tests drag to it).
    QPoint centreOf(const QString& key) const;
    QSize sizeHint() const override;

signals:
    void letterChosen(const QString& key);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int columnHeight() const;
    double entryHeight() const;

    std::optional<QString> _current;
    bool _pressed = false;
    bool _dragging = false;
    int _pressY = 0;
};

// The label an entry shows: "★" for "#", the letter otherwise.
QString letterLabel(const QString& key);

// The square over the list that shows the chosen letter; it grows in with a slight overshoot.
class LetterBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGrowMs = 150;
    explicit LetterBubble(QWidget* parent = nullptr);
    // Shows the key's label (growing in when it was hidden); none hides the bubble.
    void showLetter(const std::optional<QString>& key);
    QString label() const { return _label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
    class ClockAnimation* _grow;
};

}  // namespace vontu
