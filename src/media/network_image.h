#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vontu {

// A picture of a network address through desktopImageCacheManager, cropped to fill a size, with
// rounded corners; the placeholder while loading and the error view the creator builds on failure.
// An address that is not an http(s) address fails at once, without network access. The widget
// may be resized (a zoom does that); the picture and the views follow its size.
class NetworkImage final : public QWidget {
    Q_OBJECT
public:
    using ErrorBuilder = std::function<QWidget*(QWidget* parent)>;
    using PlaceholderBuilder = std::function<QWidget*(QWidget* parent)>;

    // A negative radius gives a circle (or pill) whatever the size.
    NetworkImage(const QString& address, QSize size, double radius, ErrorBuilder errorBuilder, QWidget* parent = nullptr);
    ~NetworkImage() override;

    void setAddress(const QString& address);
    QString address() const { return _address; }

    // The view shown while loading instead of the default light grey box; applies at once when the
    // placeholder is showing.
    void setPlaceholderBuilder(PlaceholderBuilder builder);

    enum class Showing { placeholder, image, error };
    Showing showing() const { return _showing; }
    // The decoded picture while it is showing (null otherwise).
    QImage image() const { return _image; }

    QSize sizeHint() const override { return _size; }

signals:
    void showingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startLoad();
    static QCoro::Task<> load(QPointer<NetworkImage> self, quint64 generation, QString address);
    void setShowing(Showing showing);
    void replaceChild(QWidget* child);
    double cornerRadius() const;

    QString _address;
    QSize _size;
    double _radius;
    ErrorBuilder _errorBuilder;
    PlaceholderBuilder _placeholderBuilder;
    Showing _showing = Showing::placeholder;
    QImage _image;
    QPixmap _scaled;  // the cover crop at the current size and pixel ratio
    QPointer<QWidget> _child;  // the placeholder or error view
    quint64 _generation = 0;
};

}  // namespace vontu
