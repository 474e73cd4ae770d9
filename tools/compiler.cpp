// Compiling a parsed manual source: fixed topics, labels, the generated index,
// the form, the limit checks, the dictionary and the final layout.
#include "compiler.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "dictionary_chooser.h"
#include "source_model.h"

namespace kivo::tools {
namespace {

constexpr size_t SHOWN_COLUMNS = 78;  // a page shows the first 78 characters of a line
constexpr size_t SHOWN_TITLE = 46;    // longer manual titles cover the frame's key bar
// Each generated index line starts with this many spaces, and each generated link starts at this
// column so that it covers the name.
constexpr size_t INDEX_INDENT = 2;

// Only ASCII letters change and other bytes pass through as they are; generate_index uses the
// result as a sort key that ignores case.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Only spaces are trimmed, and an empty or all-space string gives an empty one; "  ab " gives a =
// 2, last = 3, hence substr(2, 2) = "ab".
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The compiler edits the parsed source in place, reordering topics and inserting lines, so the
// source must outlive it. The passes depend on their order: topic numbers exist only after
// order_topics, and generate_index adds "#n" targets that resolve_links then parses.
class Compiler {
public:
    Compiler(ManualSource& source, Diagnostics& diag, Keep keep) : src_(source), diag_(diag), keep_(keep) {}

    // Compiles into `output`, or into the result's bytes without one.
    CompileResult run(ManualOutput* output = nullptr) {
        // Each early return leaves `ok` false and the spec and bytes empty.
        CompileResult result;
        // Only a failure to place the three fixed topics stops the run here; later errors are
        // collected and checked together, so one run reports all of them.
        if (!order_topics()) return result;
        generate_index();
        resolve_links();
        choose_form();
        check_manual();
        check_topics();
        warn_unlinked();
        // Warnings alone do not stop the compile; any error from the passes above does, before
        // anything is assembled.
        if (diag_.has_errors()) return result;
        ManualSpec spec = assemble();
        if (!choose_words(spec)) return result;
        const BodyLines body{[this](int topic) { return src_.topics[static_cast<size_t>(topic)].body_lines; },
                             [this](int topic, int line) {
                                 return src_.line(src_.body(src_.topics[static_cast<size_t>(topic)])
                                                      [static_cast<size_t>(line)]);
                             }};
        const EncodedLines lines = [this](int topic, int line, std::vector<uint8_t>& out) {
            return encoded_line(topic, line, out);
        };
        WriteResult written;
        // With an output the writer streams into it and only an error comes back; without one, the
        // bytes come back in the result.
        if (output)
            written.error = write_manual(spec, *output, lines, body);
        else
            written = write_manual(spec, lines, encoded_.total, body);
        if (!written.ok()) {
            report_write_error(*written.error);
            return result;
        }
        result.ok = true;
        // The spec's lines are filled only after writing, from the source spans as choose_words
        // left them, where lines stored as bytes had been replaced by empty spans.
        if (keep_ == Keep::spec)
            for (size_t t = 0; t < spec.topics.size(); ++t)
                for (const TextSpan line : src_.body(src_.topics[t])) spec.topics[t].lines.emplace_back(src_.line(line));
        result.spec = std::move(spec);
        result.bytes = std::move(written.bytes);
        return result;
    }

private:
    // Puts logo, index and main menu first, the others after them in file order.
    bool order_topics() {
        std::map<std::string, size_t> by_label;
        for (size_t i = 0; i < src_.topics.size(); ++i) {
            const SourceTopic& t = src_.topics[i];
            // emplace does not overwrite, so a duplicated label keeps pointing at its first topic
            // while the later one is reported.
            auto [it, fresh] = by_label.emplace(t.label, i);
            if (!fresh)
                diag_.error(t.pos, "label '" + t.label + "' is already used by the topic at line " +
                                       std::to_string(src_.topics[it->second].pos.line));
        }
        struct Role {
            const char* directive;
            // The label is held by reference into the source, which outlives this local table.
            const std::string& label;
            SourcePos pos;
        };
        const Role roles[] = {{"@logo", src_.logo_label, src_.logo_pos},
                              {"@index", src_.index_label, src_.index_pos},
                              {"@menu", src_.menu_label, src_.menu_pos}};
        std::vector<size_t> first;
        for (const Role& r : roles) {
            // A missing or unusable role is reported and the loop goes on, so all three roles are
            // checked in one run.
            if (r.label.empty()) {
                diag_.error({}, std::string("no topic is named for ") + r.directive + " (logo page = topic 0, " +
                                    "index page = topic 1, main menu = topic 2)");
                continue;
            }
            auto it = by_label.find(r.label);
            if (it == by_label.end()) {
                diag_.error(r.pos, std::string(r.directive) + " names '" + r.label + "', which no topic has");
                continue;
            }
            // When two roles name the same topic, only the first of them claims it.
            if (std::find(first.begin(), first.end(), it->second) != first.end()) {
                diag_.error(r.pos, "the logo page, the index page and the main menu must be three different topics");
                continue;
            }
            first.push_back(it->second);
        }
        // Unless three different topics were found, topic numbers cannot be assigned, so the
        // compile stops.
        if (first.size() != 3) return false;
        std::vector<SourceTopic> ordered;
        // The second loop skips the indices already moved, so no topic is moved twice; src_.topics
        // holds moved-from entries until it is replaced.
        for (size_t i : first) ordered.push_back(std::move(src_.topics[i]));
        for (size_t i = 0; i < src_.topics.size(); ++i)
            if (std::find(first.begin(), first.end(), i) == first.end()) ordered.push_back(std::move(src_.topics[i]));
        src_.topics = std::move(ordered);
        // The lines are regrouped before the numbers are taken, because choose_words and the
        // writer walk the lines in topic order.
        put_lines_in_topic_order();
        // Labels map to their final numbers here; a duplicated label ends up with its last topic,
        // but the error already reported stops the compile before writing.
        for (size_t i = 0; i < src_.topics.size(); ++i) number_of_[src_.topics[i].label] = static_cast<int>(i);
        for (size_t i = 0; i < src_.topics.size(); ++i)
            if (i != INDEX_TOPIC_NUMBER && src_.topics[i].index_entries_at)
                diag_.error(src_.topics[i].index_entries_pos, "@index-entries belongs in the index topic");
        return true;
    }

    // Lays the lines out in the order of the topics (the writer asks for them
    // in that order), when the fixed topics put first are not first already.
    void put_lines_in_topic_order() {
        bool in_order = true;
        // The lines count as in order when first_line strictly increases from topic to topic.
        for (size_t i = 1; i < src_.topics.size() && in_order; ++i)
            in_order = src_.topics[i - 1].first_line < src_.topics[i].first_line;
        if (in_order) return;
        std::vector<TextSpan> lines;
        lines.reserve(src_.lines.size());
        for (SourceTopic& t : src_.topics) {
            const auto from = src_.lines.begin() + static_cast<ptrdiff_t>(t.first_line);
            t.first_line = lines.size();
            lines.insert(lines.end(), from, from + static_cast<ptrdiff_t>(t.body_lines + 1));
        }
        src_.lines = std::move(lines);
    }

    // Fills the index topic's @index-entries place with one link per topic
    // title and alias, sorted without regard to case.
    void generate_index() {
        SourceTopic& index = src_.topics[INDEX_TOPIC_NUMBER];
        if (!index.index_entries_at) return;
        if (index.positional_links) {
            diag_.error(index.index_entries_pos, "@index-entries cannot be mixed with @link lines");
            return;
        }
        struct Entry {
            std::string key, name;
            int topic;
            SourcePos pos;
        };
        std::vector<Entry> entries;
        auto add = [&](const std::string& raw, int topic, SourcePos pos) {
            const std::string name = trim(raw);
            if (name.empty()) return;
            if (name.size() > MAX_LINK_LENGTH) {
                diag_.error(pos, "'" + name + "' is " + std::to_string(name.size()) +
                                     " characters; an index entry is a link and at most 63 fit");
                return;
            }
            entries.push_back({upper(name), name, topic, pos});
        };
        for (size_t t = 0; t < src_.topics.size(); ++t) {
            const SourceTopic& topic = src_.topics[t];
            // Titles get entries only for topics after the index, so the logo and index pages are
            // left out; aliases count for every topic.
            if (t > INDEX_TOPIC_NUMBER) add(topic.spec.title, static_cast<int>(t), topic.title_pos);
            for (const auto& [alias, pos] : topic.aliases) add(alias, static_cast<int>(t), pos);
        }
        // The order is by upper-cased name, then by topic; equal pairs keep their source order,
        // and unique drops an entry whose name and topic equal those of the one before it.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.topic < b.topic;
        });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const Entry& a, const Entry& b) { return a.name == b.name && a.topic == b.topic; }),
                      entries.end());

        const size_t at = *index.index_entries_at;
        const auto shift = static_cast<uint16_t>(entries.size());
        for (SourceLink& l : index.links)
            if (l.link.line >= at) l.link.line = static_cast<uint16_t>(l.link.line + shift);
        for (HighlightSpec& h : index.spec.highlights)
            if (h.line >= at) h.line = static_cast<uint16_t>(h.line + shift);
        std::vector<SourceLink> generated;
        std::vector<TextSpan> lines;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            lines.push_back(src_.add_line(std::string(INDEX_INDENT, ' ') + e.name));
            SourceLink link;
            // The target 0 is only a placeholder until resolve_links reads the "#n" target below.
            link.link = {static_cast<uint16_t>(at + i), static_cast<uint8_t>(INDEX_INDENT),
                         static_cast<uint8_t>(e.name.size()), 0};
            link.target = "#" + std::to_string(e.topic);
            link.pos = link.target_pos = e.pos;
            generated.push_back(std::move(link));
        }
        // Body line `at` of the index lies at first_line + 1 + at, because first_line is the title
        // slot.
        src_.lines.insert(src_.lines.begin() + static_cast<ptrdiff_t>(index.first_line + 1 + at), lines.begin(),
                          lines.end());
        index.body_lines += lines.size();
        // Every topic laid out after the index moves down by the inserted lines.
        for (SourceTopic& t : src_.topics)
            if (t.first_line > index.first_line) t.first_line += lines.size();
        // Each generated line gets the directive's position, so length diagnostics on an entry
        // point at @index-entries.
        index.line_pos.insert(at, lines.size(), index.index_entries_pos);
        std::map<int, std::vector<uint8_t>> verbatim;
        // Lines stored as bytes are keyed by line number, so their keys shift exactly as the links
        // do.
        for (auto& [line, bytes] : index.spec.verbatim)
            verbatim[line >= static_cast<int>(at) ? line + shift : line] = std::move(bytes);
        index.spec.verbatim = std::move(verbatim);
        // The generated links go before the first link at or after `at`, which keeps the list in
        // line order if it was in line order.
        auto split = std::find_if(index.links.begin(), index.links.end(),
                                  [&](const SourceLink& l) { return l.link.line >= at; });
        index.links.insert(split, generated.begin(), generated.end());
    }

    void resolve_links() {
        const auto topics = static_cast<long>(src_.topics.size());
        for (SourceTopic& t : src_.topics) {
            for (SourceLink& l : t.links) {
                if (l.target.starts_with("!")) {
                    // An unknown command is reported and its target is set to 0; that error stops
                    // the compile later.
                    auto command = command_by_name(std::string_view(l.target).substr(1));
                    if (!command)
                        diag_.error(l.target_pos, "unknown command '" + l.target + "' (!exit, !back, !previous, !next)");
                    l.link.target = command.value_or(0);
                } else if (l.target.starts_with("#")) {
                    long n = 0;
                    // The characters after '#' may only be digits and '-', and the value has to
                    // fit int16_t; "#-3" is accepted without a warning, while "#200" in a manual
                    // of 7 topics draws a warning and is kept.
                    const bool number = l.target.size() > 1 &&
                                        l.target.find_first_not_of("-0123456789", 1) == std::string::npos &&
                                        (n = std::strtol(l.target.c_str() + 1, nullptr, 10), n >= -32768 && n <= 32767);
                    if (!number) diag_.error(l.target_pos, "'" + l.target + "' is not a topic number");
                    else if (n >= topics || n < -4)
                        diag_.warning(l.target_pos, "link to topic " + std::to_string(n) + ", which the manual does not have");
                    l.link.target = static_cast<int16_t>(n);
                } else {
                    // Labels are looked up in the numbering that order_topics fixed.
                    auto it = number_of_.find(l.target);
                    if (it == number_of_.end())
                        diag_.error(l.target_pos, "link to unknown label '" + l.target + "'");
                    else
                        l.link.target = static_cast<int16_t>(it->second);
                }
            }
        }
    }

    // The narrow form unless something needs the wide one (or it is forced).
    void choose_form() {
        // Every reason the wide form is needed is collected with its position, so that a forced
        // narrow form can report each one of them.
        std::vector<std::pair<SourcePos, std::string>> needs_wide;
        if (src_.topics.size() > 255)
            needs_wide.push_back({{}, std::to_string(src_.topics.size()) + " topics: the narrow form counts at most 255"});
        for (const SourceTopic& t : src_.topics) {
            if (t.links.size() > 255)
                needs_wide.push_back({t.pos, "topic '" + t.label + "' has " + std::to_string(t.links.size()) +
                                                 " links: the narrow form counts at most 255 per topic"});
            if (t.body_lines > 255)
                needs_wide.push_back({t.pos, "topic '" + t.label + "' has " + std::to_string(t.body_lines) +
                                                 " lines: the narrow form counts at most 255 per topic"});
            for (const SourceLink& l : t.links)
                if (l.link.target > 251 || l.link.target < -4)
                    needs_wide.push_back({l.target_pos, "link to topic " + std::to_string(l.link.target) +
                                                            ": the narrow form links to 252 topics at most (0 to 251)"});
        }
        // With 300 topics, @form auto gives wide, while @form narrow reports an error for each
        // reason, each with the hint to change the form.
        wide_ = src_.form == FormChoice::wide || (src_.form == FormChoice::automatic && !needs_wide.empty());
        if (src_.form == FormChoice::narrow)
            for (auto& [pos, message] : needs_wide) diag_.error(pos, message + "; use @form wide or @form auto");
    }

    void check_manual() {
        const std::string& title = src_.settings.title;
        if (!src_.title_given) diag_.error({}, "the manual has no title; give one with @manual");
        // Over MAX_TITLE_LENGTH is an error; between SHOWN_TITLE and that limit only a warning is
        // given.
        if (title.size() > MAX_TITLE_LENGTH)
            diag_.error(src_.title_pos, "manual title is " + std::to_string(title.size()) + " characters; at most " +
                                            std::to_string(MAX_TITLE_LENGTH) + " fit (and " +
                                            std::to_string(SHOWN_TITLE) + " show in the frame)");
        else if (title.size() > SHOWN_TITLE)
            diag_.warning(src_.title_pos, "manual title is " + std::to_string(title.size()) + " characters; over " +
                                              std::to_string(SHOWN_TITLE) + " it covers the start of the key bar");
        if (title.find('\0') != std::string::npos) diag_.error(src_.title_pos, "manual title contains a NUL");
        const std::string& header = src_.settings.header_text;
        if (header.size() > MAX_HEADER_TEXT)
            diag_.error(src_.header_pos, "header text is " + std::to_string(header.size()) + " bytes; at most " +
                                             std::to_string(MAX_HEADER_TEXT) + " fit");
        // The header text is ended by this character, so one inside it would cut the text short.
        if (header.find(static_cast<char>(HEADER_TEXT_END)) != std::string::npos)
            diag_.error(src_.header_pos, "header text contains the character 1Ah (\u2192), which ends the header text");
        // The format byte only chooses between the narrow forms, so in the wide form assemble
        // overrides it.
        if (wide_ && src_.format_byte_given)
            diag_.warning(src_.form_pos, "@format-byte chooses between the two narrow bytes; this manual is wide");
    }

    void check_topics() {
        for (size_t n = 0; n < src_.topics.size(); ++n) {
            const SourceTopic& t = src_.topics[n];
            const size_t title_len = t.spec.title.size();
            if (title_len > MAX_TITLE_LINE_LENGTH)
                diag_.error(t.title_pos, "title is " + std::to_string(title_len) + " characters; at most 81 fit");
            else if (title_len >= static_cast<size_t>(TITLE_WIDTH) && !t.spec.verbatim.contains(TITLE_LINE))
                diag_.warning(t.title_pos, "title is " + std::to_string(title_len) +
                                               " characters; from 78 on it is shown cut to 75 and \"...\"");
            // Lines of the index topic may be as long as a title line; other topics use the
            // shorter line limit.
            const size_t limit = n == INDEX_TOPIC_NUMBER ? MAX_TITLE_LINE_LENGTH : MAX_LINE_LENGTH;
            const std::span<const TextSpan> body = src_.body(t);
            for (size_t i = 0; i < body.size(); ++i) {
                const size_t len = body[i].length;
                if (len > limit)
                    diag_.error(t.line_pos[i], std::string(n == INDEX_TOPIC_NUMBER ? "index " : "") + "line is " +
                                                   std::to_string(len) + " characters; at most " +
                                                   std::to_string(limit) + " fit");
                else if (len > SHOWN_COLUMNS)
                    diag_.warning(t.line_pos[i], "line is " + std::to_string(len) +
                                                     " characters; a page shows the first 78");
            }
            for (const SourceLink& l : t.links) {
                // Only links placed by line number are checked against the topic's length.
                if (!t.positional_links) continue;
                if (l.link.line >= t.body_lines)
                    diag_.warning(l.pos, "link on line " + std::to_string(l.link.line) + ", but the topic has " +
                                             std::to_string(t.body_lines) + " lines");
            }
            for (size_t h = 0; h < t.spec.highlights.size(); ++h)
                if (t.positional_highlights && t.spec.highlights[h].line >= t.body_lines)
                    diag_.warning(t.highlight_pos[h], "highlight on line " + std::to_string(t.spec.highlights[h].line) +
                                                          ", but the topic has " + std::to_string(t.body_lines) +
                                                          " lines");
        }
    }

    void warn_unlinked() {
        std::set<int> linked;
        for (const SourceTopic& t : src_.topics)
            for (const SourceLink& l : t.links) linked.insert(l.link.target);
        // Topics 0 to 2 are never checked; any later topic that no link targets gets a warning.
        for (size_t n = MAIN_MENU_TOPIC_NUMBER + 1; n < src_.topics.size(); ++n)
            if (!linked.contains(static_cast<int>(n)))
                diag_.warning(src_.topics[n].pos, "no link leads to topic '" + src_.topics[n].label + "'");
    }

    ManualSpec assemble() {
        ManualSpec spec = src_.settings;
        spec.format_byte = wide_ ? FORMAT_WIDE : src_.settings.format_byte;
        for (SourceTopic& t : src_.topics) {
            // Each spec is moved out of the source, so later passes rely on spec.topics and
            // src_.topics sharing one order.
            TopicSpec topic = std::move(t.spec);
            for (const SourceLink& l : t.links) topic.links.push_back(l.link);
            spec.topics.push_back(std::move(topic));
        }
        return spec;
    }

    // Keeps the given words or chooses them within the room the header leaves,
    // and encodes the lines with them (once, on every core for a large manual).
    bool choose_words(ManualSpec& spec) {
        // The header as it stands, plus one byte, must fit in the bytes that readers validate;
        // whatever room is left is handed to choose_dictionary for the words.
        const size_t room_needed = written_header_size(spec) + 1;
        if (room_needed > VALIDATION_BYTES) {
            header_too_big(spec, room_needed);
            return false;
        }
        // Each topic's title takes its place before its body lines; a line
        // stored as bytes is there as an empty line, which gives the words
        // nothing.
        titles_.assign((src_.lines.size() + 63) / 64, 0);
        for (size_t n = 0; n < spec.topics.size(); ++n) {
            const TopicSpec& t = spec.topics[n];
            const SourceTopic& topic = src_.topics[n];
            // The title slot is filled with the title text so that its words count; a title stored
            // as bytes leaves the slot empty.
            src_.lines[topic.first_line] = t.verbatim.contains(TITLE_LINE) ? TextSpan{} : src_.add_line(t.title);
            titles_[topic.first_line / 64] |= uint64_t{1} << (topic.first_line % 64);
            const std::span<TextSpan> body = src_.body(topic);
            for (const auto& stored : t.verbatim)
                if (stored.first >= 0 && static_cast<size_t>(stored.first) < body.size())
                    body[static_cast<size_t>(stored.first)] = {};
        }
        const LineList lines(src_, src_.lines, titles_);
        // A given dictionary is only used for encoding; otherwise at most MAX_WORDS words are
        // chosen within the room, and the lines are encoded in the same call.
        if (src_.dictionary_given)
            encoded_ = encode_lines(lines, WordDictionary(spec.dictionary));
        else
            spec.dictionary = choose_dictionary(lines, VALIDATION_BYTES - room_needed, MAX_WORDS, &encoded_);
        return true;
    }

    // A line as choose_words encoded it, for the writer (which asks only for
    // the lines not stored as bytes, in order): the pieces it has passed are
    // given back, so that the encoded lines and the file are not held whole
    // at once.
    bool encoded_line(int topic, int line, std::vector<uint8_t>& out) {
        const size_t at = src_.topics[static_cast<size_t>(topic)].first_line +
                          (line == TITLE_LINE ? 0 : static_cast<size_t>(line) + 1);
        // Pieces before `at` are freed, which is why the writer must ask for lines in increasing
        // order.
        encoded_.release_before(at);
        const std::span<const uint8_t> bytes = encoded_.line(at);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }

    void header_too_big(const ManualSpec& spec, size_t needed) {
        size_t words = 0;
        // Each word counts its length plus one byte, to match the breakdown in the message.
        for (const std::string& w : spec.dictionary) words += w.size() + 1;
        diag_.error(src_.dictionary_given ? src_.dictionary_pos : SourcePos{},
                    "header needs " + std::to_string(needed) + " bytes (" + std::to_string(spec.topics.size()) +
                        " topics take " + std::to_string(INDEX_ENTRY_SIZE * spec.topics.size()) +
                        ", the dictionary " + std::to_string(words) + ", the header text " +
                        std::to_string(spec.header_text.size()) + "); readers check only the first " +
                        std::to_string(VALIDATION_BYTES));
    }

    void report_write_error(const WriteError& e) {
        SourcePos pos;
        // The error is placed at the topic, or more precisely at its title or line when those are
        // in range; otherwise it carries an empty position.
        if (e.topic >= 0 && static_cast<size_t>(e.topic) < src_.topics.size()) {
            const SourceTopic& t = src_.topics[static_cast<size_t>(e.topic)];
            pos = t.pos;
            if (e.line == TITLE_LINE) pos = t.title_pos;
            else if (e.line >= 0 && static_cast<size_t>(e.line) < t.line_pos.size()) pos = t.line_pos[static_cast<size_t>(e.line)];
        }
        diag_.error(pos, e.message);
    }

    // Numbers of the fixed topics after order_topics: 0 the logo, 1 the index, 2 the main menu.
    static constexpr size_t INDEX_TOPIC_NUMBER = 1;
    static constexpr size_t MAIN_MENU_TOPIC_NUMBER = 2;

    ManualSource& src_;
    Diagnostics& diag_;
    const Keep keep_;
    // Filled by order_topics, read by resolve_links.
    std::map<std::string, int> number_of_;
    bool wide_ = false;
    EncodedText encoded_;
    std::vector<uint64_t> titles_;  // bit i % 64 of word i / 64: whether line i of the source's lines is a title
};

}  // namespace

CompileResult compile_manual(std::string_view source, Diagnostics& diagnostics, Keep keep) {
    ManualSource parsed = parse_source(source, diagnostics);
    return Compiler(parsed, diagnostics, keep).run();
}

CompileResult compile_manual(std::string&& source, Diagnostics& diagnostics, Keep keep) {
    // The text is moved into a local that lives until run returns, so the in-place parse works on
    // storage that lasts through the compile.
    std::string text = std::move(source);
    ManualSource parsed = parse_source_in_place(text, diagnostics);
    return Compiler(parsed, diagnostics, keep).run();
}

bool compile_manual(std::string&& source, Diagnostics& diagnostics, ManualOutput& output) {
    std::string text = std::move(source);
    ManualSource parsed = parse_source_in_place(text, diagnostics);
    // Only bytes are kept and the writer streams into `output`, so only success comes back to the
    // caller.
    return Compiler(parsed, diagnostics, Keep::bytes).run(&output).ok;
}

}  // namespace kivo::tools
