#pragma once
// The book of a run: its pages, in the order a reader turns them, into one file in its output
// folder after the run. Both front ends make it through makeBook.

#include "batch/batch_run.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace book {

// The book's name: the dropped folder's, or for dropped files the first one's stem; "book"
// when that is empty. Cut short where the name with its extension would not fit a file name.
std::string bookName(const batch::InputList& inputs);

// The run's pages in reading order: the inputs converted, in input order; of a split image
// page "a" then page "b", of any other its one result. Failed and skipped inputs give none.
std::vector<std::filesystem::path> pagesInReadingOrder(const batch::RunReport& report);

// Makes the book options.Book asks for from a finished run, as NAME.pdf or NAME.cbz in its
// output folder, and records it in report.book (nothing is done when no book is asked for or
// no output folder was made). The book reads right to left when page "a" is the right half
// (Binding::Left). A run that was stopped, before or while its book was made, makes none: its
// pages stay as they were written, and report.book says why. Inputs that failed are left out
// and the book is made from the others. With options.BookOnly, the pages are removed once the
// book is in place; when it could not be made they stay. A book is reported made only once
// it is written whole and on the disk; else report.book says why (naming what failed) and
// nothing of it is left. Called again after some pages were made anew (a re-cut, with the
// report's outcomes brought up to date), it replaces the book in one step: the book already
// there stays whole when the new one cannot be written.
void makeBook(batch::RunReport& report, const batch::InputList& inputs, const batch::ConversionOptions& options,
              std::stop_token stop = {});

} // namespace book
