#pragma once

#include "shell/app_icons.h"
#include "shell/avatar_style.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vontu {

// The avatar of a user or group: the picture at the address when it is a web address and loads,
// otherwise the initials of the name on its gradient, or a placeholder when one is set.
class AppAvatar final : public QWidget {
    Q_OBJECT
public:
    // Fetches the picture of an address (already an http(s) address) for a square of the given
    // size; nullopt when it cannot be loaded. The media layer installs the shared image cache
    // here; without a loader every avatar shows initials.
    using ImageLoader = std::function<QCoro::Task<std::optional<QImage>>(QString address, int size)>;
    static void setImageLoader(ImageLoader loader);
    // The installed loader (empty when none), for other views that show a user's picture.
    static const ImageLoader& imageLoader();

    // size in logical pixels (already scaled); a negative radius gives a circle.
    AppAvatar(const QString& name, const QString& imageAddress, double size, double radius = -1,
              QWidget* parent = nullptr);
    ~AppAvatar() override;

    static QString initialOf(const QString& name) { return AvatarStyle::initialOf(name); }
    static std::pair<QColor, QColor> gradientFor(const QString& name) { return AvatarStyle::gradientFor(name); }

    void setName(const QString& name);
    void setImageAddress(const QString& address);
    // Shown instead of the initials: the icon (a white person by default) of iconSize on fill.
    struct Placeholder {
        QColor fill;
        double iconSize = 0;
        AppIcon icon = AppIcon::person;
        QColor iconColor = QColor(Qt::white);
    };
    void setPlaceholder(std::optional<Placeholder> placeholder);
    // The initials on these two colours (top-left to bottom-right) instead of the name's own.
    void setGradient(std::optional<std::pair<QColor, QColor>> gradient);
    QString name() const { return _name; }

    enum class Showing { initials, loading, image };
    Showing showing() const { return _showing; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startLoad();
    static QCoro::Task<> load(QPointer<AppAvatar> self, quint64 generation, QString address, int size);
    double radius() const;

    QString _name;
    QString _address;
    double _size;
    double _radius;
    Showing _showing = Showing::initials;
    std::optional<Placeholder> _placeholder;
    std::optional<std::pair<QColor, QColor>> _gradient;
    QImage _image;
    quint64 _generation = 0;
};

}  // namespace vontu
