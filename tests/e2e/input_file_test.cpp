// Command files nested too deeply for the XML reader: refused before
// parsing with exit 34, the log line and the result file; markup the reader
// does not nest (comments, CDATA, attribute values) does not count.
#include <gtest/gtest.h>

#include <string>

#include "karvo_fixture.h"

namespace {

// Builds command files nested to chosen depths and checks that karvo refuses those deeper than
// 1000 levels with exit 34, the message on stderr, in log field 1 and in the result file, and no
// request to the printer. Repeat and Nested build the files; the root counts as level 1, so
// Nested(1001) has one level too many. Tags inside comments, CDATA, attribute values, a DOCTYPE or
// a processing instruction, and self-closed elements, must not raise the depth.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The root (level 1) with `levels` - 1 elements nested inside it.
std::string Nested(int levels, const std::string& inside = "") {
  return "<?xml version=\"1.0\"?>\n<KalvexPellin Command=\"cashin\">" + Repeat("<a>", levels - 1) +
         inside + Repeat("</a>", levels - 1) + "</KalvexPellin>\n";
}

const char kTooDeep[] = "Input file: Elements nested more than 1000 levels deep.";

class InputFileTest : public karvo_test::KarvoE2E {};

TEST_F(InputFileTest, NestingLimit) {
  // A bare opening for cases that add their own markup and close the root themselves.
  const std::string xml = "<?xml version=\"1.0\"?>\n<KalvexPellin Command=\"cashin\">";
  const struct {
    const char* name;
    std::string file;
    bool refused;
  } cases[] = {
      {"60000 levels", Nested(60000), true},
      {"1001 levels", Nested(1001), true},
      {"1000 levels", Nested(1000), false},
      {"end tags in a comment do not unwind", Nested(800, "<!-- " + Repeat("</a>", 800) + " -->" +
                                                             Repeat("<b>", 300) +
                                                             Repeat("</b>", 300)),
       true},
      {"start tags in comments, CDATA and attribute values",
       xml + "<!-- " + Repeat("<a>", 2000) + " --><x v=\"" + Repeat("&lt;a&gt;", 10) + "\" w='>" +
           Repeat("<a>", 2000) + "'/><![CDATA[" + Repeat("<a>", 2000) + "]]>" +
           "<!DOCTYPE x><?pi <a>?></KalvexPellin>\n",
       false},
      {"self-closed elements", xml + Repeat("<a/><b x='1' />", 3000) + "</KalvexPellin>\n", false},
  };
  // The comment case opens 800 levels and then 300 more; the end tags inside the comment do not
  // unwind, so the peak is 1100 and it is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears recorded requests so the empty check below covers only this file.
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(c.file);
    if (c.refused) {
      EXPECT_EQ(r.status, 34);
      EXPECT_EQ(r.err, std::string(kTooDeep) + "\n");
      EXPECT_EQ(dir.ResultFile(), std::string("<?xml version=\"1.0\" ?>\n"
                                              "<KalvexPellinOutput ErrorCode=\"34\" ErrorFP=\"0\" "
                                              "ErrorDescription=\"") +
                                      kTooDeep + "\" />\n");
      ASSERT_FALSE(dir.LogLines().empty());
      EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), kTooDeep);
      EXPECT_TRUE(emu.Requests().empty());
    } else {
      // Accepted files only have to escape the nesting refusal; what cashin then does with their
      // children is not checked.
      EXPECT_NE(r.err, std::string(kTooDeep) + "\n");
      EXPECT_NE(r.status, 34) << r.err;
    }
  }
}

}  // namespace
