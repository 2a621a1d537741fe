// The page scanner against the byte-at-a-time reference, with the page cut into blocks of
// every small size, so that a tag or an element's name cut between two blocks is read whole.
#include "core/page_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/reference.h"

namespace telvaris {
namespace {

// The page's code bytes as the scanner marks them, fed piece bytes at a time.
std::vector<bool> scanned(const std::string& page, std::size_t piece) {
    PageScanner scanner;
    std::vector<bool> code;
    for (std::size_t at = 0; at < page.size(); at += piece) {
        const std::size_t count = std::min(piece, page.size() - at);
        scanner.mark(reinterpret_cast<const std::uint8_t*>(page.data() + at), count);
        for (std::size_t i = 0; i < count; ++i) {
            code.push_back(((scanner.copied()[i / 64] >> (i % 64)) & 1) != 0);
        }
    }
    return code;
}

// "x" for each byte of text, "-" for each byte of code, and ">" for each '>', which is no
// letter, so that either is right for it (the decode scanner leaves a tag's '>' unmarked).
std::string shown(const std::vector<bool>& code, const std::string& page) {
    std::string marks;
    for (std::size_t i = 0; i < code.size(); ++i) {
        marks += page[i] == '>' ? '>' : code[i] ? '-' : 'x';
    }
    return marks;
}

struct PageCase {
    const char* name;
    std::string page;
    std::string code;  // what the reference must say: '-' code, 'x' text
};

// Runs are PHP's, from "<?" to "?>", and go back to where they were opened.
TEST(PageScanner, PhpRunsAndQueries) {
    const PageCase cases[] = {
        {"query_link", "<a href=\"news.php?id=1\">ab</a> cd", "----------------------->xx--->xxx"},
        {"query_then_text", "<a href=x?a=1>b</a>?c<b>d", "------------->x--->xx-->x"},
        {"run_then_text", "<?php echo 1; ?>ab<b>c", "--------------->xx-->x"},
        {"gt_in_code", "<?php if ($a > 1) { ?>ab<?php } ?>cd",
         "------------->------->xx--------->xx"},
        {"run_in_attribute", "<a href=\"<?=$u?>\">ab</a>c", "--------------->->xx--->x"},
        {"question_pairs", "<? a ?\?\? b ?\?>c", "------------->x"},
        {"open_only_after_lt", "<a ?>b<?>c?>d", "---->x-->-->x"},
        {"question_apart_from_lt", "a < ? b>c", "xx----->x"},
        {"unterminated_run", "<?php echo 1; x", "---------------"},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(testing::pageCode(c.page), c.page), c.code);
        for (std::size_t piece = 1; piece <= c.page.size(); ++piece) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            ASSERT_EQ(shown(scanned(c.page, piece), c.page), c.code);
        }
    }
}

TEST(PageScanner, ScriptsAndStylesAreCode) {
    const PageCase cases[] = {
        {"script", "a<script>b<c</script>d", "x------->----------->x"},
        {"style_any_case", "<STYLE type=x>p{}</Style>q", "------------->---------->x"},
        // Only the element's own end tag ends it; "</scripts" does not.
        {"other_end_tag", "<style></b></scripts></style>z", "------>--->--------->------->x"},
        // A name that merely begins so is no such element.
        {"scripture", "<scripture>ab</scripture>", "---------->xx----------->"},
        // Inside a comment the tag opens no element: the decode scanner's '>' ends the comment.
        {"in_markup", "<!-- <script> -->a b", "------------>xxx>xxx"},
        // A '?' in an attribute is the attribute's: the tag's '>' ends it.
        {"question_in_start_tag", "<script src=a?b>x</script>y", "--------------->--------->x"},
        // PHP writing a script tag is a run, not an element.
        {"php_run", "<?php echo '<script>'; ?>>ab", "------------------->---->>xx"},
        // A PHP run in a start tag, its code holding '>', goes back to the tag.
        {"php_in_start_tag", "<script a=\"<?= $n > 1 ?>\">v</script>z",
         "------------------>---->->--------->x"},
        {"unterminated", "<script>abc", "------->---"},
        {"cut_name_at_the_end", "ab<scrip", "xx------"},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(testing::pageCode(c.page), c.page), c.code);
        for (std::size_t piece = 1; piece <= c.page.size(); ++piece) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            ASSERT_EQ(shown(scanned(c.page, piece), c.page), c.code);
        }
    }
}

// Random pages of tags' own letters and triggers, scanned whole and in pieces.
TEST(PageScanner, AgreesWithTheReferenceOnRandomPages) {
    const std::string alphabet = "<<<>>?\?\?/ scriptSCRIPTstylexa\n";
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string page(random() % 200, ' ');
        for (char& c : page) {
            c = alphabet[random() % alphabet.size()];
        }
        const std::string expected = shown(testing::pageCode(page), page);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                  std::size_t{64}, PageScanner::kBlock}) {
            ASSERT_EQ(shown(scanned(page, piece), page), expected)
                << page << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace telvaris
