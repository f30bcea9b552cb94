// What a batch writes beside its tables for people: a page (and a JSON
// report) per file, named from the input's file name, and the survey page's
// entries, read from the rows the batch writes.
#ifndef KESTRIN_BATCH_BATCH_SURVEY_H
#define KESTRIN_BATCH_BATCH_SURVEY_H

#include <string>
#include <vector>

#include "report/survey_html.h"

namespace hoarscan {

// The name of the survey page in the pages' folder.
extern const char* const kSurveyPageName;

// One name per input, without an extension, for its page and JSON report: the
// input's file name with every byte but letters, digits, '.', '_' and '-'
// made '_', so it is safe in a URL and on any file system; inputs whose names
// would meet (also in another case) get "-2", "-3", ... in input order, and
// none is taken for the survey page.
std::vector<std::string> page_stems(const std::vector<std::string>& inputs);

// A file's entry from its summary fields (Verdict to ResLimit, as
// summary_fields writes them) and its ring table rows.
SurveyEntry survey_entry(const std::string& file, const std::string& status,
                         const std::string& fields, const std::string& ring_rows,
                         const std::string& message);

}  // namespace hoarscan

#endif
