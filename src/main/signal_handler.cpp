// The handler that ends the process on SIGSEGV, SIGABRT, SIGTERM and SIGPIPE.
//
// A SIGPIPE after the editor has asked for "shutdown" is no failure: editors close the
// connection without waiting for the answer (Neovim does when it quits), and the write of
// that answer raises it. The process then ends with status 0.
//
// The handler may interrupt a thread that holds the log sink's mutex, so it cannot log
// through spdlog. Instead it formats a line shaped like every other log line into a
// stack buffer and write(2)s it to the log's append-mode descriptor. The logger flushes
// every line it writes, so the signal line lands after all of them.
//
// It runs on an alternate signal stack: a SIGSEGV raised because the thread's own stack
// has overflowed finds no room there for the handler.
#include "main/signal_handler.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace brevant {

namespace {

int log_fd = -1;
/// Once true, a SIGPIPE is the editor leaving as it may: see install_signal_handlers.
const std::atomic<bool>* pipe_close_is_normal = nullptr;
/// Local time minus UTC in seconds, taken at start-up: localtime_r is not safe in a
/// signal handler. A daylight-saving change during the process's life shifts the stamp.
long utc_offset_seconds = 0;

/// Appends text to a fixed buffer without library calls.
struct LineBuffer {
    char data[160];
    size_t size = 0;

    void append(const char* text) {
        while (*text && size < sizeof data)
            data[size++] = *text++;
    }
    void append_number(long value, int width) {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 20);
        for (int i = count; i < width; ++i)
            append("0");
        while (count > 0 && size < sizeof data)
            data[size++] = digits[--count];
    }
};

/// Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
void civil_from_days(long days, long& year, long& month, long& day) {
    days += 719468;
    long era = (days >= 0 ? days : days - 146096) / 146097;
    long doe = days - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

const char* signal_text(int signal) {
    switch (signal) {
        case SIGSEGV: return "Received SIGSEGV";
        case SIGABRT: return "Received SIGABRT";
        case SIGTERM: return "Received SIGTERM";
        case SIGPIPE: return "Received SIGPIPE";
        default: return "Received signal";
    }
}

/// Gives the calling thread an alternate signal stack unless it has one already.
void use_alternate_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return; // the sanitizers install one of their own
    // Kept for the life of the process; the handler formats one short line on it.
    static char* memory = nullptr;
    const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    memory = new char[size];
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
}

void on_signal(int signal) {
    handle_signal(signal);
}

/// Writes "[<stamp>] [file_logger] [<level>] <text>" to the log's descriptor.
void write_log_line(const char* level, const char* text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long local = static_cast<long>(now.tv_sec) + utc_offset_seconds;
    long days = local / 86400;
    long seconds_of_day = local % 86400;
    if (seconds_of_day < 0) {
        seconds_of_day += 86400;
        --days;
    }
    long year, month, day;
    civil_from_days(days, year, month, day);

    // "[YYYY-MM-DD HH:MM:SS.mmm] [file_logger] [error] Received SIGTERM"
    LineBuffer line;
    line.append("[");
    line.append_number(year, 4);
    line.append("-");
    line.append_number(month, 2);
    line.append("-");
    line.append_number(day, 2);
    line.append(" ");
    line.append_number(seconds_of_day / 3600, 2);
    line.append(":");
    line.append_number(seconds_of_day / 60 % 60, 2);
    line.append(":");
    line.append_number(seconds_of_day % 60, 2);
    line.append(".");
    line.append_number(now.tv_nsec / 1000000, 3);
    line.append("] [file_logger] [");
    line.append(level);
    line.append("] ");
    line.append(text);
    line.append("\n");

    if (log_fd >= 0) {
        ssize_t ignored = write(log_fd, line.data, line.size);
        (void)ignored;
    }
}

} // namespace

void handle_signal(int signal) {
    if (signal == SIGPIPE && pipe_close_is_normal && pipe_close_is_normal->load()) {
        write_log_line("info", "The editor closed its end after shutdown");
        _exit(0);
    }
    write_log_line("error", signal_text(signal));
    _exit(1);
}

void install_signal_handlers(int log_descriptor, const std::atomic<bool>* editor_may_leave) {
    log_fd = log_descriptor;
    pipe_close_is_normal = editor_may_leave;
    use_alternate_signal_stack();
    tzset();
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    utc_offset_seconds = local.tm_gmtoff;

    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGABRT, SIGTERM, SIGPIPE})
        sigaction(signal, &action, nullptr);
}

} // namespace brevant
