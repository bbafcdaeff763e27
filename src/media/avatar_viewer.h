#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPushButton;

namespace vontu {

class NetworkImage;
class ZoomPanView;

// One avatar full screen on black: the picture in a large circle, zoomable from half to four
// times, loaded through the shared picture cache; a close button at the top left. A tap anywhere
// closes the viewer; a long press or a secondary click offers "保存到相册", which saves the
// picture into the photo album. A picture that cannot be loaded shows a person symbol and drops
// the address from the default network-file cache. The transition tag pairs the picture with the
// small avatar it was opened from.
class AvatarViewer final : public QWidget {
    Q_OBJECT
public:
    AvatarViewer(const QString& avatarUrl, const QString& transitionTag, QWidget* parent = nullptr);
    ~AvatarViewer() override;

    // Opens the viewer from a page: in the detail pane on wide layouts, else as a page of its own
    // that fades in and out.
    static void open(const QWidget* context, const QString& avatarUrl, const QString& transitionTag);

    QString avatarUrl() const { return _avatarUrl; }
    QString transitionTag() const { return _transitionTag; }
    NetworkImage* picture() const { return _picture; }
    ZoomPanView* zoom() const { return _zoom; }
    QPushButton* closeButton() const { return _close; }

    // The sheet of the picture's actions; nothing when the address is empty.
    void openSheet();
    // Downloads the avatar into a temporary "avatar_<ms>.jpg" and stores it in the photo album,
    // under a loading dialog; the outcome is a toast. The temporary file is deleted after a
    // successful save and stays after a failed one.
    QCoro::Task<> saveToAlbum();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void goBack();
    void onPictureShowing();
    static QCoro::Task<> runSheet(QPointer<AvatarViewer> self);

    QString _avatarUrl;
    QString _transitionTag;
    NetworkImage* _picture;
    ZoomPanView* _zoom;
    QPushButton* _close;
};

}  // namespace vontu
