// Work tied to the end of a scope, however the scope is left (return,
// the shell's own unwinding): each save and restore is stated once.
#pragma once
#include <utility>

// Runs ACTION when the scope ends, unless dismissed first.
template <typename Action>
class scope_exit {
public:
    explicit scope_exit(Action action) : action_(std::move(action)) {}
    ~scope_exit() {
        if (armed_) action_();
    }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;
    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

// Gives VARIABLE a new value for the rest of the scope, then puts the old
// one back.
template <typename T>
class temporary_value {
public:
    temporary_value(T& variable, T value) : variable_(variable), saved_(std::move(variable)) {
        variable_ = std::move(value);
    }
    ~temporary_value() { variable_ = std::move(saved_); }
    temporary_value(const temporary_value&) = delete;
    temporary_value& operator=(const temporary_value&) = delete;

private:
    T& variable_;
    T saved_;
};
