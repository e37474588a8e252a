// The progress bar on standard error and the interrupt that cancels reads.
//
// The plug-in reports progress through the host's progress_info; its notify
// function here draws the bar and, once Ctrl-C has been pressed, answers 0,
// which makes the running GFRDread_rows stop with result 23.
#ifndef GIF2BMP_PROGRESS_H
#define GIF2BMP_PROGRESS_H

#include "gfrd.h"

#include <cstdint>
#include <string>

namespace gif2bmp {

// Shows the bar only when show is true (standard error is a terminal and
// --quiet was not given). total_files is the number of files to convert.
void progress_setup(bool show, unsigned total_files);
// A conversion starts; job is the first_arg that its progress_info carries.
void progress_begin(uint32_t job, const std::string &name);
// The conversion of job reads image done + 1 of total (frames composed):
// its reads' reports count as that share of the file.
void progress_frames(uint32_t job, uint32_t done, uint32_t total);
// A conversion has ended, one way or the other.
void progress_end(uint32_t job);
// Prints one line on standard error without mixing it into the bar.
void progress_print_error(const std::string &line);
// Removes the bar at the end of the run.
void progress_finish();

// The notify function to put into progress_info.
int32_t GFRD_CALL progress_notify(uint32_t job, uint32_t percent, uint32_t unused);

// Ctrl-C (SIGINT, or the console's Ctrl-C on Windows) asks for a cancel; a
// second one ends the program at once.
void install_interrupt_handler();
bool cancel_requested();

// Whether standard error is a terminal.
bool stderr_is_terminal();

} // namespace gif2bmp

#endif
