#pragma once

#include <memory>

// A coroutine that can outlive its object holds a token and re-checks it after every co_await
// before touching members:
//
//     QCoro::Task<> Service::refresh() {
//         const auto alive = m_alive.token();
//         const auto data = co_await fetch();
//         if (!alive) co_return;      // the service was disposed while we waited
//         m_data = data;
//     }
//
// The flag is cleared by dispose() or the destructor, whichever comes first.
class AliveFlag {
public:
    class Token {
    public:
        Token() = default;
        explicit operator bool() const { return m_flag && *m_flag; }

    private:
        friend class AliveFlag;
        explicit Token(std::shared_ptr<const bool> flag) : m_flag(std::move(flag)) {}
        std::shared_ptr<const bool> m_flag;
    };

    AliveFlag() : m_flag(std::make_shared<bool>(true)) {}
    ~AliveFlag() { *m_flag = false; }
    AliveFlag(const AliveFlag&) = delete;
    AliveFlag& operator=(const AliveFlag&) = delete;

    Token token() const { return Token(m_flag); }
    bool alive() const { return *m_flag; }
    void clear() { *m_flag = false; }
    // Coroutines started before this hold a token; the count tells whether any still waits.
    long waiters() const { return m_flag.use_count() - 1; }

private:
    std::shared_ptr<bool> m_flag;
};
