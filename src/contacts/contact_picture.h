#pragma once

#include "contacts/contact_style.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace vontu {

// The picture at an address through the shared picture cache; nullopt when it cannot be loaded
// or the address is not a web address.
QCoro::Task<std::optional<QImage>> loadContactPicture(QString address);

// The picture address of a contact map's row: its "avatar", else the placeholder for its "id", as
// the object storage's resized copy.
QString contactAvatarAddress(const QVariantMap& contact);

// Drops what the media layer's file cache keeps for the address (a picture that did not load).
void forgetCachedPicture(const QString& address);

// A picture cropped to fill a rounded square or a circle, with a placeholder box and glyph while
// it loads, when it fails and when there is no address.
class ContactPicture final : public QWidget {
    Q_OBJECT
public:
    enum class Glyph { person, group, channel, none };

    // size in logical pixels; a negative radius gives a circle.
    ContactPicture(double size, double radius, Glyph glyph, QWidget* parent = nullptr);

    void setAddress(const QString& address);
    QString address() const { return _address; }
    bool showsImage() const { return !_image.isNull(); }
    void setPlaceholderColors(const QColor& box, const QColor& glyph);
    // The glyph's share of the box (0.5 unless set).
    void setGlyphScale(double scale) { _glyphScale = scale; }

    QSize sizeHint() const override;

signals:
    void loadFailed(const QString& address);
    void imageShown();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> load(QPointer<ContactPicture> self, quint64 generation, QString address);

    double _size;
    double _radius;
    Glyph _glyph;
    QColor _box = ContactColors::placeholder();
    QColor _glyphColor = Qt::white;
    double _glyphScale = 0.5;
    QString _address;
    QImage _image;
    quint64 _generation = 0;
};

// The pictures of a list's rows, loaded once per address and kept while the list stands; a row
// asks with picture() and repaints when changed() names its address.
class ContactPictureStore final : public QObject {
    Q_OBJECT
public:
    explicit ContactPictureStore(QObject* parent = nullptr);
    // The loaded picture; a null image while it loads or when it failed (the first call starts the
    // load).
    QImage picture(const QString& address);

signals:
    void changed(const QString& address);

private:
    static QCoro::Task<> load(QPointer<ContactPictureStore> self, QString address);
    QHash<QString, QImage> _images;  // a null image: loading or failed
};

// Draws an image cropped to fill the rectangle, clipped to rounded corners (radius < 0: circle).
void paintCropped(QPainter& painter, const QRectF& rect, const QImage& image, double radius);
// The avatar of a list row: the picture, or the grey box with a person while there is none.
void paintRowAvatar(QPainter& painter, const QRectF& rect, const QImage& image);
// Draws the placeholder box with its glyph.
void paintPlaceholder(QPainter& painter, const QRectF& rect, double radius, ContactPicture::Glyph glyph, const QColor& box,
                      const QColor& glyphColor, double glyphScale, qreal dpr);

}  // namespace vontu
