#pragma once

#include <QCoro/QCoroTask>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>
#include <QWidget>

#include <optional>

#include "shell/elided_text.h"
#include "shell/plain_label.h"

class QLabel;
class QVBoxLayout;

namespace vontu {

class ActivityIndicator;

// What the three QR pages share: the header with its centred title, the dark save button, text
// cut after a number of lines, and the saving of the card as a PNG picture.

// A back control (or an empty place of its width), the centred title and an empty place of the
// same width on the right.
class QrPageHeader final : public QWidget {
    Q_OBJECT
public:
    QrPageHeader(const QString& title, bool showBack, QWidget* parent = nullptr);
    QWidget* backButton() const { return _back; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _back = nullptr;
};

// "保存到相册" in bold white on a dark button; while saving a spinner stands in for the text and
// the button cannot be pressed.
class QrSaveButton final : public QPushButton {
    Q_OBJECT
public:
    // pill: semicircular ends (the group page), else the large corner radius.
    explicit QrSaveButton(bool pill, QWidget* parent = nullptr);
    void setSaving(bool saving);
    bool isSaving() const { return _saving; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _pill;
    bool _saving = false;
    ActivityIndicator* _spinner;
};

// Saves the card of a QR page: the boundary drawn at three image pixels per logical pixel, as PNG
// into the QR save folder under prefix + the time in milliseconds. One save at a time per page;
// the page owns this object.
class QrCardSaver final : public QObject {
    Q_OBJECT
public:
    static constexpr double kPixelRatio = 3.0;

    QrCardSaver(QWidget* page, QString prefix);
    void setBoundary(QWidget* boundary) { _boundary = boundary; }
    bool isSaving() const { return _saving; }
    // The whole routine; says "已保存到 <path>" or "保存失败" on the page while it is still there.
    QCoro::Task<> save();

    // The boundary drawn at the ratio; nullopt when it has no size.
    static std::optional<QImage> render(QWidget* boundary, double ratio = kPixelRatio);
    // What writing gave: the path written to; nothing when the picture gave no PNG bytes; or a
    // failure (no folder, the file could not be written). Runs on a worker.
    struct Written {
        std::optional<QString> path;
        bool failed = false;
    };
    static Written writePng(QImage image, QString prefix, qint64 unixMs);

signals:
    void savingChanged(bool saving);
    // The file just written.
    void saved(const QString& path);

private:
    QPointer<QWidget> _page;
    QPointer<QWidget> _boundary;
    QString _prefix;
    bool _saving = false;
};

// The image boundary of a card: the card with room around it for its shadow. The saved picture
// is what this widget shows.
class CardBoundary final : public QWidget {
    Q_OBJECT
public:
    CardBoundary(QWidget* card, QWidget* parent = nullptr);
    QWidget* card() const { return _card; }

private:
    QWidget* _card;
};

// A white face with rounded corners, optionally with the soft card shadow.
class CardFace final : public QWidget {
    Q_OBJECT
public:
    explicit CardFace(double radius, bool shadow = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _radius;
};

class QrCodeView;

// The white field a QR code sits on: with a thin blue border (the own card) or with rounded
// corners (the invite and group cards).
class QrField final : public QWidget {
    Q_OBJECT
public:
    enum class Frame { blueBorder, rounded };
    QrField(QrCodeView* code, Frame frame, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Frame _frame;
};

// A round avatar inside a blue ring: the user's picture once it loads, a grey person on a light
// ground before and when it fails.
class RingAvatar final : public QWidget {
    Q_OBJECT
public:
    RingAvatar(const QString& name, const QString& address, double size, QWidget* parent = nullptr);
    bool showsPicture() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> load(QPointer<RingAvatar> self, QString address, int size);
    QImage _image;
};

// The small round gender mark after a name: ♂ in blue (0), ♀ in pink (1), a grey person
// otherwise.
class GenderBadge final : public QWidget {
    Q_OBJECT
public:
    explicit GenderBadge(int gender, QWidget* parent = nullptr);
    int gender() const { return _gender; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _gender;
};

// What the three QR pages have in common: the page ground, the header, a body that shows a
// spinner, an error or the card with its save button, and the saver of the card.
class QrPage : public QWidget {
    Q_OBJECT
public:
    QrCardSaver* saver() const { return _saver; }
    QWidget* card() const { return _card; }
    QrCodeView* qrCode() const { return _qr; }
    QrSaveButton* saveButton() const { return _save; }

protected:
    QrPage(const QString& title, bool showBack, const QString& savePrefix, QWidget* parent);

    void showSpinner();
    void showContent(QWidget* content);
    struct CardLayout {
        QList<QWidget*> below;  // between the card and the save button
        bool pillButton = false;
        int maxWidth = 0;     // of the column, logical pixels; 0: no limit
        int buttonWidth = 0;  // 0: the column's width
        int sideMargin = 0;   // left and right of the column
    };
    // The card in its saved boundary, what goes below it and 保存到相册, in a scrolling column.
    void showCard(QWidget* card, QrCodeView* code, const CardLayout& layout);

    // Follows the link's user map: a spinner while there is none, else showUser() with it, again
    // whenever it changes.
    void followCurrentUser();
    virtual void showUser(const QVariantMap& user) { Q_UNUSED(user); }

private:
    void onUser(const QVariantMap& user);

    QVBoxLayout* _body;
    QWidget* _content = nullptr;
    QWidget* _card = nullptr;
    QrCodeView* _qr = nullptr;
    QrSaveButton* _save = nullptr;
    QrCardSaver* _saver;
    std::optional<QVariantMap> _shownUser;
};

// Puts the text on the clipboard and says "已复制".
void copyWithToast(QWidget* context, const QString& text);

}  // namespace vontu
