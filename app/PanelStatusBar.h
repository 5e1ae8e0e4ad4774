// SPDX-License-Identifier: MIT
#pragma once
// The window's status bar with its panels. It lies along the bottom edge of its parent across the
// whole width and keeps that place when the parent is resized, at the height the form gave it.
// The last panel always reaches to the right end of the bar, whatever width it was given, so
// with one panel the text has the bar's whole width.

#include <QLabel>
#include <QStatusBar>
#include <QString>

class TPanelStatusBar : public QStatusBar {
    Q_OBJECT

  public:
    explicit TPanelStatusBar(QWidget* parent = nullptr);

    // The text of the bar's first and only panel. `announce`: tell assistive technology, also when
    // the text is the same as before; without it the text changes silently.
    QString PanelText() const;
    void SetPanelText(const QString& text, bool announce = true);
    // The panel's tooltip and accessible description: the whole of what the short text sums up.
    void SetPanelDetail(const QString& detail);
    QString PanelDetail() const;
    // The panel itself, for its geometry and what assistive technology tells of it.
    const QLabel* Panel() const { return panel_; }
    QLabel* Panel() { return panel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AlignToParentBottom();

    QLabel* panel_;
};
