#pragma once
// Small helpers for GUI tests on the real toolkit.

#include <QCoreApplication>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>
#include <chrono>

#include "platform/gui/qt/qt_toolkit.h"

namespace plixa::testing {

// Counts the paint events of a widget whose region reaches a rectangle.
class PaintCounter : public QObject {
  public:
    PaintCounter(QWidget* widget, QRect area) : area_(area) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint &&
            static_cast<QPaintEvent*>(event)->region().intersects(area_))
            ++count;
        return false;
    }

  private:
    QRect area_;
};

inline qt::QtToolkit& qtKit() {
    return *qt::qtToolkit();
}

// Runs what is queued, including the deletion of destroyed windows.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Pumps the UI thread until done() or a generous deadline; false when the deadline passed.
template <typename Done>
bool spinUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The widget of a window (its frame or dialog) and of one of its controls; null when gone.
inline QWidget* windowWidget(WindowHandle window) {
    return qtKit().widget(window);
}

template <typename W = QWidget>
W* controlWidget(WindowHandle window, int id) {
    return dynamic_cast<W*>(qtKit().controlWidget(window, id));
}

// Focus only moves inside the active window, also offscreen.
inline bool activate(WindowHandle window) {
    QWidget* w = windowWidget(window);
    if (!w)
        return false;
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

}  // namespace plixa::testing
