#pragma once

#include "message_views/media_bubble_rules.h"
#include "message_views/message_content_views.h"

#include <QWidget>

class QLabel;

namespace vontu {

class ElidedText;

// A file message (type 4): a 240-unit card in the bubble colours with the document glyph, the
// name in at most two lines and the size; while the user's pending row uploads, a ring around a
// smaller glyph, "上传中... N%" and a thin bar instead, and taps do nothing. Otherwise a tap opens
// the file page (in the detail pane on wide layouts). A received file whose address is no http(s)
// address opens nothing: a peer must not choose a local file for the client to open.
class FileMessageBubble final : public QWidget {
    Q_OBJECT
public:
    FileMessageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                      QWidget* parent = nullptr);

    FileUploadState uploadState() const { return _state; }
    QString nameText() const;
    QString subtitleText() const;
    // Whether a tap opens the file page now.
    bool opensDetail() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _open();

    bool _own;
    bool _ownPending;
    QString _url;
    QString _name;
    qint64 _size;
    std::optional<QVariantMap> _encrypted;
    FileUploadState _state;
    ElidedText* _nameView;
    QLabel* _subtitle;
    QWidget* _bar = nullptr;
    std::function<void()> _onLongPress;
};

QWidget* makeFileBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                        QWidget* parent);

}  // namespace vontu
