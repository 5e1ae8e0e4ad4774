// SPDX-License-Identifier: MIT
#include "app/LabelAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLabel>

namespace {

// The property that marks a result label, set where the label is made.
constexpr char ResultLabelProperty[] = "kelvoraResultLabel";

// A read-only text with nothing to select and no caret.
class TResultLabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit TResultLabelAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Name && widget()->accessibleName().isEmpty()) return Shown();
        return QAccessibleWidget::text(which);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QString text(int startOffset, int endOffset) const override {
        return Shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    // Where the character stands on the screen, so that a reader can tell whether it is cut off
    // at the label's edge. The labels show one line of plain text.
    QRect characterRect(int offset) const override {
        const QLabel* label = Label();
        const QString shown = label->text();
        if (offset < 0 || offset >= shown.size()) return {};
        const QFontMetrics metrics(label->font());
        const QRect contents = label->contentsRect();
        const int line = metrics.height();
        int left = contents.left();
        if (label->alignment() & Qt::AlignRight) {
            left = contents.right() + 1 - metrics.horizontalAdvance(shown);
        } else if (label->alignment() & Qt::AlignHCenter) {
            left = contents.left() + (contents.width() - metrics.horizontalAdvance(shown)) / 2;
        }
        int top = contents.top();
        if (label->alignment() & Qt::AlignVCenter) top += (contents.height() - line) / 2;
        if (label->alignment() & Qt::AlignBottom) top = contents.bottom() + 1 - line;
        const QPoint corner(left + metrics.horizontalAdvance(shown.left(offset)), top);
        return {label->mapToGlobal(corner),
                QSize(metrics.horizontalAdvance(shown.at(offset)), line)};
    }
    int offsetAtPoint(const QPoint& /*point*/) const override { return -1; }
    void scrollToSubstring(int /*startIndex*/, int /*endIndex*/) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

    void selection(int /*selectionIndex*/, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int /*startOffset*/, int /*endOffset*/) override {}
    void removeSelection(int /*selectionIndex*/) override {}
    void setSelection(int /*selectionIndex*/, int /*startOffset*/, int /*endOffset*/) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int /*position*/) override {}

  private:
    // The factory makes this interface for labels only.
    const QLabel* Label() const { return qobject_cast<const QLabel*>(widget()); }
    QString Shown() const { return Label()->text(); }
};

bool IsResultLabel(const QLabel* label) {
    return label->property(ResultLabelProperty).toBool();
}

QAccessibleInterface* ResultLabelFactory(const QString& /*className*/, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (!label || !IsResultLabel(label)) return nullptr;
    return new TResultLabelAccessible(label);
}

}  // namespace

void InstallLabelAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(ResultLabelFactory);
        return true;
    }();
    static_cast<void>(installed);
}

void MarkResultLabel(QLabel& label) {
    label.setProperty(ResultLabelProperty, true);
}

void SetLabelTextAnnounced(QLabel& label, const QString& text) {
    const QString before = label.text();
    label.QLabel::setText(text);
    // As Qt's own widgets do: Qt passes the events on only when assistive technology listens.
    QAccessibleTextUpdateEvent replaced(&label, 0, before, text);
    QAccessible::updateAccessibility(&replaced);
    // The name of a label without a name of its own is its text; the others' name stays, but
    // the change tells a reader that the object it names has something new to say.
    QAccessibleEvent renamed(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}
