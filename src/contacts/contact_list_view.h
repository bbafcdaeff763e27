#pragma once

#include "contacts/contact_index.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <optional>

namespace vontu {

class ClockAnimation;
class ContactPictureStore;
class Timer;

// The rows of the contact list: the block of the three header entries, then for every non-empty
// bucket ("A" to "Z", then "#") its letter header and its contacts.
class ContactListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { headerBlock, loading, section, contact };
    enum Role { KindRole = Qt::UserRole + 1, SectionKeyRole, ContactRole, ContactIdRole, SelectedRole };

    explicit ContactListModel(QObject* parent = nullptr);

    // While loading, the block is followed by one row with the activity indicator.
    void setContacts(const ContactGroups& groups, bool loading);
    void setSelectedContactId(const std::optional<QString>& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    Kind kindAt(int row) const;
    // The row of a bucket's letter header; nullopt when the bucket is empty.
    std::optional<int> sectionRow(const QString& key) const;
    // The bucket a row belongs to ("" for the block and the loading row).
    QString sectionOf(int row) const;
    const IndexedContact* contactAt(int row) const;
    // The row of a contact by id.
    std::optional<int> rowOfContact(const QString& id) const;

private:
    struct Row {
        Kind kind;
        QString key;
        int contact = -1;  // position in _contacts
    };
    QList<Row> _rows;
    QList<IndexedContact> _contacts;
    std::optional<QString> _selected;
};

// Draws the letter headers, the contact rows and the loading row.
class ContactListDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    ContactListDelegate(ContactPictureStore* pictures, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The highlight of the selected row is drawn on wide layouts only.
    void setHighlightSelection(bool on) { _highlight = on; }
    // The block of the header entries is as tall as the widget that stands in it.
    void setHeaderBlockHeight(int height) { _headerHeight = height; }
    static int sectionHeaderHeight();
    static void paintSectionHeader(QPainter* painter, const QRect& rect, const QString& key);

private:
    ContactPictureStore* _pictures;
    bool _highlight = false;
    int _headerHeight = 0;
};

// The contact list: the model's rows with the header entries standing in the first row, the
// letter header of the section at the top painted over the rows beneath it, taps and
// secondary clicks (or a long press) on contacts, and the animated jump to a section.
class ContactListView final : public QListView {
    Q_OBJECT
public:
    static constexpr int kJumpMs = 300;
    static constexpr int kLongPressMs = 500;

    ContactListView(ContactListModel* model, QWidget* headerBlock, QWidget* parent = nullptr);

    ContactListModel* contactModel() const { return _model; }
    ContactListDelegate* contactDelegate() const { return _delegate; }

    // Scrolls to the bucket's letter header over 300 ms (to the end of the list when the bucket
    // is empty), clamped to the list's extent.
    void scrollToSection(const QString& key);
    // Where scrollToSection(key) goes, in scroll-bar units.
    int offsetOfSection(const QString& key) const;
    // The key of the letter header drawn at the top, "" when the top shows the header block.
    QString stickyKey() const;
    // The rectangle of a contact's row in the viewport.
    QRect rectOfContact(const QString& id) const;
    void refreshHeaderBlock();

signals:
    void contactActivated(const QVariantMap& contact);
    void contactMenuRequested(const QVariantMap& contact);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeHeaderBlock();
    QVariantMap contactAt(const QPoint& point) const;

    ContactListModel* _model;
    ContactListDelegate* _delegate;
    ContactPictureStore* _pictures;
    QPointer<QWidget> _headerBlock;
    ClockAnimation* _jump;
    int _jumpFrom = 0;
    int _jumpTo = 0;
    Timer* _longPress;
    QPoint _pressAt;
    bool _longPressed = false;
};

}  // namespace vontu
