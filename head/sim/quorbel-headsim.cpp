// quorbel-headsim: a motorised panoramic head on a pseudo-terminal, for trying Quorbel's serial
// heads and testing them without one. It prints the terminal's path as its first line, then
// answers as a Merlin/Orion head (or, with --gcode, as a G-code head) would: moves take time at
// the head's speed, the status says when it moves, and faults come on demand.
//
//   quorbel-headsim [--gcode] [--echo] [--speed DEG_PER_S] [--fail noreply|error|stall|drop[:N]]
//
// No Qt: the simulator stands apart from the program it talks to.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kCountsPerTurn = 0xE62D3;  // a Merlin head's counts per revolution
constexpr long kZeroCount = 0x800000;     // the count of 0 degrees

enum class Fault { None, NoReply, Error, Stall, Drop };

struct Options {
    bool gcode = false;
    bool echo = false;
    double speed = 30;  // degrees per second
    Fault fault = Fault::None;
    long faultFrom = 1;  // the fault starts with this command, counted from 1
};

// One axis: where it is, where it goes, and since when.
struct Axis {
    double from = 0;      // degrees at the start of the move
    double to = 0;        // where the move ends
    Clock::time_point start{};
    bool moving = false;
    double degreesPerSecond = 30;

    double at(Clock::time_point now)
    {
        if (!moving)
            return from;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double way = to - from;
        const double done = elapsed * degreesPerSecond;
        if (done >= std::abs(way)) {
            from = to;
            moving = false;
            return from;
        }
        return from + std::copysign(done, way);
    }
    void moveTo(double target, double speed, Clock::time_point now, bool stall)
    {
        const double here = at(now);
        from = here;
        // A stalled motor gives up half way.
        to = stall ? here + (target - here) / 2 : target;
        degreesPerSecond = speed > 0 ? speed : 30;
        start = now;
        moving = std::abs(to - from) > 0;
    }
    void stop(Clock::time_point now)
    {
        from = at(now);
        moving = false;
    }
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "quorbel-headsim: %s\n"
                 "Usage: quorbel-headsim [--gcode] [--echo] [--speed DEG_PER_S] [--fail noreply|error|stall|drop[:N]]\n"
                 "  --gcode      answer as a G-code head (lines ending in \\n, \"ok\" replies) instead of a\n"
                 "               Merlin/Orion head\n"
                 "  --echo       echo every byte received, as a half-duplex cable does\n"
                 "  --speed S    turn at S degrees per second (default 30)\n"
                 "  --fail F[:N] from the Nth command on (default 1): noreply (no answer), error (an error\n"
                 "               reply), stall (moves stop half way), drop (the line goes away)\n"
                 "Prints the pseudo-terminal's path as its first line, then serves until ended.\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char* argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--gcode") {
            o.gcode = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--speed" && i + 1 < argc) {
            char* end = nullptr;
            o.speed = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(o.speed > 0) || o.speed > 1e6)
                usage("--speed takes degrees per second, more than 0");
        } else if (a == "--fail" && i + 1 < argc) {
            std::string f = argv[++i];
            const auto colon = f.find(':');
            if (colon != std::string::npos) {
                char* end = nullptr;
                const std::string n = f.substr(colon + 1);
                o.faultFrom = std::strtol(n.c_str(), &end, 10);
                if (n.empty() || *end != '\0' || o.faultFrom < 1)
                    usage("--fail F:N takes a command number from 1");
                f = f.substr(0, colon);
            }
            if (f == "noreply")
                o.fault = Fault::NoReply;
            else if (f == "error")
                o.fault = Fault::Error;
            else if (f == "stall")
                o.fault = Fault::Stall;
            else if (f == "drop")
                o.fault = Fault::Drop;
            else
                usage("--fail takes noreply, error, stall or drop");
        } else if (a == "--help" || a == "-h") {
            usage("a simulated motorised head");
        } else {
            usage(("unknown argument " + a).c_str());
        }
    }
    return o;
}

// Six hex digits, least significant byte first, as Merlin heads write numbers.
std::string merlinNumber(long value)
{
    const auto v = static_cast<unsigned long>(value) & 0xFFFFFFul;
    char out[7];
    std::snprintf(out, sizeof out, "%02lX%02lX%02lX", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    return out;
}

bool readMerlinNumber(const std::string& text, long& value)
{
    if (text.size() != 6)
        return false;
    long v = 0;
    for (int byte = 2; byte >= 0; --byte) {
        char* end = nullptr;
        const std::string pair = text.substr(static_cast<std::size_t>(byte) * 2, 2);
        const long b = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        v = (v << 8) | b;
    }
    value = v;
    return true;
}

class Head {
public:
    explicit Head(const Options& o) : o_(o) {}

    // The answer to one command (without its terminator); nothing when none is due now.
    // A G-code move's "ok" is due when the move is over: `pending_` holds it till then.
    std::string answer(const std::string& command, long number)
    {
        const bool faulty = o_.fault != Fault::None && number >= o_.faultFrom;
        if (faulty && o_.fault == Fault::Error)
            return o_.gcode ? "error:9" : "!1";
        stall_ = faulty && o_.fault == Fault::Stall;
        return o_.gcode ? gcode(command) : merlin(command);
    }
    bool busy(Clock::time_point now)
    {
        if (!waitingMove_)
            return false;
        for (auto& [letter, axis] : axes_)
            if (axis.at(now), axis.moving)
                return true;
        waitingMove_ = false;
        return false;
    }

private:
    Axis& axis(char a) { return axes_[a]; }

    std::string merlin(const std::string& c)
    {
        const auto now = Clock::now();
        if (c.size() < 3 || c[0] != ':')
            return "!0";
        const char op = c[1];
        const char a = c[2];
        if (a != '1' && a != '2')
            return "!0";
        Axis& x = axis(a);
        const std::string data = c.substr(3);
        switch (op) {
        case 'e': return "=" + merlinNumber(0x010603);
        case 'a': return "=" + merlinNumber(kCountsPerTurn);
        case 'F': return "=";
        case 'L': x.stop(now); return "=";
        case 'G': return data.size() == 2 ? "=" : "!0";
        case 'S': {
            long count = 0;
            if (!readMerlinNumber(data, count))
                return "!0";
            target_[a] = static_cast<double>(count - kZeroCount) * 360.0 / kCountsPerTurn;
            return "=";
        }
        case 'J':
            if (x.at(now), x.moving)
                return "!2";  // a goto while moving: the motor is busy
            x.moveTo(target_[a], o_.speed, now, stall_);
            return "=";
        case 'j': {
            const double degrees = x.at(now);
            return "=" + merlinNumber(kZeroCount + std::lround(degrees * kCountsPerTurn / 360.0));
        }
        case 'f': {
            x.at(now);
            // Second digit: running; third: initialised.
            return std::string("=0") + (x.moving ? '1' : '0') + '1';
        }
        default: return "!0";
        }
    }

    std::string gcode(const std::string& line)
    {
        const auto now = Clock::now();
        std::string c = line;
        while (!c.empty() && (c.back() == '\r' || c.back() == ' '))
            c.pop_back();
        if (c == "G90" || c == "G21" || c.empty())
            return "ok";
        if (c == "M114") {
            std::string out;
            for (const char letter : std::string("XYZABC")) {
                char v[48];
                std::snprintf(v, sizeof v, "%c:%.3f ", letter, axis(letter).at(now));
                out += v;
            }
            out.pop_back();
            return out + "\nok";
        }
        if (c.rfind("G1 ", 0) == 0 || c.rfind("G0 ", 0) == 0) {
            double feed = 0;
            std::map<char, double> targets;
            std::size_t i = 3;
            while (i < c.size()) {
                while (i < c.size() && c[i] == ' ')
                    ++i;
                if (i >= c.size())
                    break;
                const char letter = c[i++];
                char* end = nullptr;
                const double v = std::strtod(c.c_str() + i, &end);
                if (end == c.c_str() + i)
                    return "error:2";
                i = static_cast<std::size_t>(end - c.c_str());
                if (letter == 'F')
                    feed = v;
                else
                    targets[letter] = v;
            }
            const double speed = feed > 0 ? std::min(o_.speed, feed / 60.0) : o_.speed;
            for (auto& [letter, target] : targets)
                axis(letter).moveTo(target, speed, now, stall_);
            waitingMove_ = true;
            return "ok";  // said once the move is over
        }
        return "error:20";
    }

    Options o_;
    std::map<char, Axis> axes_;
    std::map<char, double> target_;
    bool stall_ = false;
    bool waitingMove_ = false;
};

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

volatile std::sig_atomic_t ending = 0;
void endOnSignal(int) { ending = 1; }

}  // namespace

int main(int argc, char* argv[])
{
    const Options options = parse(argc, argv);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "quorbel-headsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char* path = ::ptsname(master);
    if (path == nullptr) {
        std::fprintf(stderr, "quorbel-headsim: cannot name the pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    // Held open so the terminal outlives each client's close, and set raw so nothing is echoed
    // or translated before a client sets it so itself.
    const int keeper = ::open(path, O_RDWR | O_NOCTTY);
    if (keeper >= 0) {
        termios raw{};
        if (::tcgetattr(keeper, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(keeper, TCSANOW, &raw);
        }
    }
    std::printf("%s\n", path);
    std::fflush(stdout);

    std::signal(SIGTERM, endOnSignal);
    std::signal(SIGINT, endOnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    Head head(options);
    const char terminator = options.gcode ? '\n' : '\r';
    std::string input;
    std::string heldOk;  // a G-code move's "ok", said when the move is over
    long commands = 0;
    while (!ending) {
        const auto now = Clock::now();
        if (!heldOk.empty() && !head.busy(now)) {
            writeAll(master, heldOk);
            heldOk.clear();
        }
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 5);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0 || (p.revents & POLLIN) == 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        if (options.echo)
            writeAll(master, std::string(buffer, static_cast<std::size_t>(n)));
        input.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = input.find(terminator)) != std::string::npos) {
            const std::string command = input.substr(0, end);
            input.erase(0, end + 1);
            // G-code commands wait for the move before them, as the firmware's queue does.
            while (options.gcode && head.busy(Clock::now()))
                ::usleep(2000);
            if (!heldOk.empty()) {
                writeAll(master, heldOk);
                heldOk.clear();
            }
            ++commands;
            const bool faulty = options.fault != Fault::None && commands >= options.faultFrom;
            if (faulty && options.fault == Fault::Drop)
                return 0;  // the adapter is pulled out: the terminal goes with the process
            if (faulty && options.fault == Fault::NoReply)
                continue;
            const std::string reply = head.answer(command, commands);
            if (options.gcode) {
                std::string text;
                for (char ch : reply)
                    text += ch == '\n' ? std::string("\n") : std::string(1, ch);
                if (head.busy(Clock::now()) && reply == "ok")
                    heldOk = text + "\n";
                else
                    writeAll(master, text + "\n");
            } else {
                writeAll(master, reply + "\r");
            }
        }
    }
    return 0;
}
