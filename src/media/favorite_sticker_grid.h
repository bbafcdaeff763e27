#pragma once

#include "media/favorite_sticker_grid_controller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QStackedWidget;
class QToolButton;

namespace vontu {

// The panel under a text input: 101 emoji in 8 columns, and the favourite stickers in 5 columns
// after the add tile. It sends nothing itself: the host gets the chosen emoji or sticker row. A
// favourite is removed (after asking) by a long press or a right click.
class FavoriteStickerGrid final : public QWidget {
    Q_OBJECT
public:
    using EmojiSelected = std::function<void(const QString& emoji)>;
    using StickerSelected = std::function<void(const QVariantMap& row)>;
    // The picture picker: a path, or none when the user cancelled.
    using ImagePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)>;

    FavoriteStickerGrid(EmojiSelected onEmoji, StickerSelected onSticker, QWidget* parent = nullptr);
    ~FavoriteStickerGrid() override;

    FavoriteStickerGridController* controller() const { return _controller; }
    static void setImagePicker(ImagePicker picker);

    void addFromPickedImage();
    void confirmRemove(const QVariantMap& row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuildStickers();
    void setProcessing(bool processing);
    int cellSide() const;

    FavoriteStickerGridController* _controller;
    EmojiSelected _onEmoji;
    StickerSelected _onSticker;
    QStackedWidget* _pages = nullptr;
    QWidget* _tabBar = nullptr;
    QToolButton* _emojiTab = nullptr;
    QToolButton* _stickerTab = nullptr;
    QToolButton* _lastEmojiCell = nullptr;
    QStackedWidget* _stickerPages = nullptr;
    QWidget* _stickerCells = nullptr;
    QGridLayout* _stickerGrid = nullptr;
    QPointer<QWidget> _processing;
    int _builtSide = 0;
};

}  // namespace vontu
