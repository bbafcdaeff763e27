#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vontu {

// The state of the emoji and sticker panel: the fixed emoji, and the favourites shown first from
// the table and again once the server's list was synced into it. Results that arrive after the
// panel closed are dropped; a sync it started still runs to its end.
class FavoriteStickerGridController final : public QObject {
    Q_OBJECT
public:
    explicit FavoriteStickerGridController(QObject* parent = nullptr);

    // The 101 emoji of the first tab, in order.
    static const QStringList& emoji();

    int tab() const { return _tab; }
    void setTab(int tab);
    const QList<QVariantMap>& stickers() const { return _stickers; }
    bool loading() const { return _loading; }

    void loadStickers();
    // The add tile after the picker gave a path.
    QCoro::Task<> addPickedImage(QString path);
    // After the user confirmed 移除.
    QCoro::Task<> remove(QVariantMap row);

signals:
    void changed();
    void toastRequested(const QString& text, bool error);
    // The modal "正在处理并添加..." while a picked picture is prepared.
    void processingChanged(bool processing);

private:
    int _tab = 0;
    QList<QVariantMap> _stickers;
    bool _loading = true;
};

}  // namespace vontu
