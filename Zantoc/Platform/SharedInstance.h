#pragma once

#include <QtGlobal>

#include <atomic>

/**
 * @brief The slot behind a service's shared(): what the composition root (AppContext) or a test installed.
 *
 * Nothing is ever created here. get() stops the program with the service's name when nothing is installed, so a
 * missing install shows at once instead of as a second instance made behind the caller's back; find() is for the
 * services whose callers do nothing without one. uninstall() clears the slot only while it still holds that
 * instance, so a destructor can call it whatever was installed since.
 *
 *     namespace { constinit SharedInstance<Clock> s_shared{"Clock::shared()"}; }
 *     Clock *Clock::shared() { return s_shared.get(); }
 *     void Clock::install(Clock *clock) { s_shared.install(clock); }
 */
template<typename T>
class SharedInstance
{
public:
    explicit constexpr SharedInstance(const char *name)
        : m_name(name)
    {
    }
    SharedInstance(const SharedInstance &) = delete;
    SharedInstance &operator=(const SharedInstance &) = delete;

    [[nodiscard]] T *get() const
    {
        T *instance = m_instance.load();
        if (!instance)
            qFatal("%s: nothing installed (the composition root, or the test, installs it first)", m_name);
        return instance;
    }
    [[nodiscard]] T *find() const { return m_instance.load(); }
    void install(T *instance) { m_instance.store(instance); }
    void uninstall(const T *instance)
    {
        T *expected = const_cast<T *>(instance);
        m_instance.compare_exchange_strong(expected, nullptr);
    }

private:
    const char *m_name;
    std::atomic<T *> m_instance{nullptr};
};
