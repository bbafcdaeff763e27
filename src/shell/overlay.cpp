/*
 * Keeps a list of floating entries as children of a host widget, laid out in its rectangle and
 * stacked above its other children. Inserting an entry notes which widget had the focus, and
 * removing it hands the focus back. The list holds guarded pointers, so entries deleted elsewhere
 * turn null and are pruned before the list is walked to raise or lay out.
 */
#include "shell/overlay.h"

#include "shell/navigator.h"

#include <QApplication>

namespace vontu {

OverlayEntry::OverlayEntry(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void OverlayEntry::returnFocus() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || (focus != this && !isAncestorOf(focus))) return;
    QWidget* before = _focusBefore;
    if (before && before != this && !isAncestorOf(before) && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::PopupFocusReason);
    else
        focus->clearFocus();
}

Overlay::Overlay(QWidget* host) : QObject(host), _host(host) {}

void Overlay::insert(OverlayEntry* entry) {
    if (!entry) return;
    prune();
    QWidget* focus = QApplication::focusWidget();
    // Focus already inside the entry is not recorded, as it could not be returned there once the
    // entry hides.
    if (focus && focus != entry && !entry->isAncestorOf(focus)) entry->_focusBefore = focus;
    entry->setParent(_host);
    _entries.append(entry);
    entry->layoutInOverlay(_host->rect());
    // Changing the parent hides a widget, so it has to be shown again here.
    entry->show();
    entry->raise();
}

void Overlay::remove(OverlayEntry* entry) {
    if (!entry) return;
    _entries.removeAll(entry);
    entry->returnFocus();
    entry->hide();
    // Entries often remove themselves from their own handlers.
    entry->deleteLater();
}

bool Overlay::contains(const OverlayEntry* entry) const {
    for (const auto& e : _entries) {
        if (e == entry) return true;
    }
    return false;
}

int Overlay::entryCount() const {
    int n = 0;
    for (const auto& e : _entries) {
        // Visibility is asked relative to the host, so entries still count while the host's own
        // window is hidden.
        if (e && e->isVisibleTo(_host)) ++n;
    }
    return n;
}

void Overlay::raiseEntries() {
    prune();
    // Raising in list order leaves the last inserted entry on top.
    for (const auto& e : _entries) e->raise();
}

void Overlay::relayout() {
    prune();
    for (const auto& e : _entries) e->layoutInOverlay(_host->rect());
}

void Overlay::prune() {
    _entries.removeIf([](const QPointer<OverlayEntry>& e) { return e.isNull(); });
}

Overlay* Overlay::of(const QWidget* context) {
    Navigator* root = Navigator::rootOf(context);
    return root ? root->overlay() : nullptr;
}

}  // namespace vontu
