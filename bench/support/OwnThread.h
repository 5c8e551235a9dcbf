#pragma once

#include <QObject>
#include <QThread>
#include <utility>

namespace bench {

// An object that lives on a thread of its own (the other side of an
// exchange, so that its work is not counted on the measured thread), from
// construction until stop() or destruction.
template <class T>
class OnOwnThread {
public:
    OnOwnThread() : m_object(new T) {
        m_object->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_object, &QObject::deleteLater);
        m_thread.start();
    }
    ~OnOwnThread() { stop(); }
    OnOwnThread(const OnOwnThread&) = delete;
    OnOwnThread& operator=(const OnOwnThread&) = delete;

    // Runs `work` with the object on its thread, the caller waiting; returns
    // what it returns.
    template <class Work>
    auto call(Work work) {
        decltype(work(std::declval<T&>())) result{};
        QMetaObject::invokeMethod(
            m_object, [&] { result = work(*m_object); }, Qt::BlockingQueuedConnection);
        return result;
    }

    // Ends the thread; the object is deleted as it ends.
    void stop() {
        m_thread.quit();
        m_thread.wait();
    }

private:
    QThread m_thread;
    T* m_object;  // deleted on its thread as the thread ends
};

}  // namespace bench
