/*
 * Compares the calling thread with the application object's thread to choose between running the
 * action inline and queueing it on the application's event loop.
 */
#include "core/dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace Mirovant::Core {

void Dispatch(std::function<void()> action)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
}

}  // namespace Mirovant::Core
