// The one way every message of a run reaches the standard streams: whole, with each name
// shown safely (shown_name.h), and never into the middle of the progress line.
#ifndef CARTWISE_CONSOLE_MESSAGES_H_
#define CARTWISE_CONSOLE_MESSAGES_H_

#include <cstdio>

/// Writes `format` to `stream` (stdout or stderr) in one write, each "%s" in it replaced by
/// the next of `first` and `second` with its hidden bytes as '?'; "%%" is one '%'. Erases
/// the progress line first when it is shown, so that the message starts its own line.
/// Takes nothing from the heap, so it may say that memory ran out. A write that fails (a
/// closed pipe) is not looked at: there is no one left to tell.
void print_message(std::FILE* stream, const char* format, const char* first = nullptr,
                   const char* second = nullptr);

/// From now on every message goes to the standard error stream, those written for the
/// standard output stream too: an inventory run keeps that stream for its table.
void send_messages_to_error_stream();

/// Says "Out of Temp Storage" on the standard error stream: memory for a step ran out, and
/// that step is skipped.
void say_out_of_memory();

#endif  // CARTWISE_CONSOLE_MESSAGES_H_
