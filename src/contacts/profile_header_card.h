#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;

namespace vontu {

class ClockAnimation;
class ContactPicture;

// The top of the profile pages: the cover area, the avatar hanging over its lower edge, and below
// them the name with the gender mark, the ID, the remark, the way the friend was added and the
// bio. It plays its entrance once, when first shown: the cover fades in, the avatar grows in with
// a slight overshoot, then the text rises and fades in.
class ProfileHeaderCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntranceMs = 800;

    struct Inputs {
        QString avatarUrl;
        QString name;
        QString idText;  // shown after "ID: "
        int gender = 0;  // 0 none, 1 female, anything else male
        QString bio;
        QString remark;
        std::optional<QString> source;  // "search", "group", "card", "qrcode"
        std::optional<QString> coverUrl;
        bool avatarTappable = false;
    };

    explicit ProfileHeaderCard(Inputs inputs, QWidget* parent = nullptr);

    // New inputs keep the entrance where it is.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return _inputs; }

    // "添加方式：" and the way, or "" for an unknown source.
    static QString sourceLine(const std::optional<QString>& source);

    ClockAnimation* entrance() const { return _entrance; }
    QAbstractButton* avatarButton() const;
    QLabel* nameLabel() const { return _name; }
    QLabel* idLabel() const { return _id; }
    QLabel* remarkLabel() const { return _remark; }
    QLabel* sourceLabel() const { return _source; }
    QLabel* bioLabel() const { return _bio; }
    QWidget* genderMark() const { return _gender; }
    bool showsCoverImage() const { return !_cover.isNull(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void place();
    void loadCover();
    int coverHeight() const;

    Inputs _inputs;
    ClockAnimation* _entrance;
    class AvatarRing* _avatar = nullptr;
    QWidget* _info = nullptr;
    QGraphicsOpacityEffect* _infoOpacity = nullptr;
    QLabel* _name = nullptr;
    QLabel* _id = nullptr;
    QLabel* _remark = nullptr;
    QLabel* _source = nullptr;
    QLabel* _bio = nullptr;
    QWidget* _gender = nullptr;
    QImage _cover;
    QString _coverLoadedFor;
    quint64 _coverGeneration = 0;
    bool _started = false;
};

}  // namespace vontu
