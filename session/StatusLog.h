#pragma once
// The status log's lines. Each stored line ends with "\r\n"; the text is all lines joined, oldest
// first. Once the log holds its capacity, the oldest line makes room for the newest, so a whole
// session can be scrolled back through and the newest shot is always reported.

#include <QString>

#include <cstddef>
#include <deque>

namespace quorbel::session {

constexpr std::size_t logCapacity = 1000;

class StatusLog {
public:
    explicit StatusLog(std::size_t capacity = logCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Appends `line` and "\r\n"; returns true when the oldest line was dropped for it.
    bool add(QString line)
    {
        line += QStringLiteral("\r\n");
        bool dropped = false;
        if (lines_.size() >= capacity_) {
            text_.remove(0, lines_.front().size());
            lines_.pop_front();
            dropped = true;
        }
        text_ += line;
        lines_.push_back(std::move(line));
        return dropped;
    }

    const std::deque<QString>& lines() const { return lines_; }
    const QString& text() const { return text_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::deque<QString> lines_;
    QString text_;
};

}  // namespace quorbel::session
