// Argument handling and file input/output of kivoc.
#include "kivoc_cli.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "compiler.h"
#include "decompiler.h"
#include "import_man.h"
#include "import_md.h"
#include "manual_reader.h"

namespace kivo::tools {
// Each usage problem ends the run with EXIT_USAGE, so callers return this value directly. The
// message is prefixed with the program name rather than with a file path, unlike the messages for
// input errors.
int usage_error(std::ostream& err, const std::string& message) {
    err << "kivoc: " << message << "\nTry 'kivoc --help'.\n";
    return EXIT_USAGE;
}

std::optional<std::string> read_file(const std::string& path, std::ostream& err) {
    std::error_code ec;
    // A directory is turned away before any open is tried. It is reported with the system's text
    // for EISDIR.
    if (std::filesystem::is_directory(path, ec)) {
        err << path << ": error: cannot read: " << std::strerror(EISDIR) << '\n';
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is read right after the failed open, before any other call can change it.
        err << path << ": error: cannot open: " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    // A regular file is read in one piece of its size (the source is then held
    // once, not in a growing buffer and a copy); anything else to its end.
    std::string text;
    // Size stays 0 for anything that is not a regular file, such as a pipe or device. When the
    // size query itself fails, ec is set instead. In both cases the whole text comes from the
    // chunk loop below.
    const auto size = std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    if (!ec && size > 0) {
        text.resize(size);
        in.read(text.data(), static_cast<std::streamsize>(size));
        // The count actually read trims the string when the file turned out shorter than its
        // reported size.
        text.resize(static_cast<size_t>(in.gcount()));
    }
    // The loop picks up whatever follows the presized read, or the whole stream when nothing was
    // presized. A last short read sets failbit but still leaves gcount above 0, so its bytes are
    // appended before the loop stops.
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<size_t>(in.gcount()));
    // Only bad() counts as a read error. The eof and fail bits that every read to the end leaves
    // set are expected here.
    if (in.bad()) {
        err << path << ": error: cannot read: " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    return text;
}

// The callback writes the whole view and always answers true, so only the open, write, flush or
// rename can make this fail.
bool write_file(const std::string& path, std::string_view data, const std::string& input, std::ostream& err) {
    return write_file(path, input, err, [&](std::ostream& out) {
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        return true;
    });
}

bool write_file(const std::string& path, const std::string& input, std::ostream& err,
                const std::function<bool(std::ostream& out)>& write) {
    // The new file is made beside the old one and renamed over it when whole;
    // never under the input's own name, which a source called OUT.tmp has.
    std::string temp = path + ".tmp";
    std::error_code not_input;
    // equivalent answers false when either name does not exist. So the other temporary name is
    // used only when OUT.tmp really is the input file.
    if (std::filesystem::equivalent(temp, input, not_input)) temp = path + ".new.tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // errno is captured now because the callback runs next and may change it. The callback
        // runs even on a failed open; its writes then go nowhere, and the open error is reported
        // afterwards.
        const int open_error = out ? 0 : errno;
        const bool made = write(out);
        std::error_code same;
        // This is checked only after a successful make, so a failed build reports its own errors
        // and not this one. A path that does not exist yet is never equivalent to the input.
        const bool input_file = made && std::filesystem::equivalent(path, input, same);
        if (input_file) err << path << ": error: this is the input file; choose another output with -o\n";
        // Converting the flush result to bool catches buffered data that could not be written out.
        const bool written = made && !input_file && out && out.flush();
        // When the callback answered false it has already said why, so no second message is
        // printed.
        if (made && !input_file && !written)
            err << path << ": error: cannot write: " << std::strerror(open_error ? open_error : errno) << '\n';
        if (!written) {
            // The stream is closed before the temporary file is removed. Any existing file at path
            // is left as it was.
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    // The rename replaces an existing file at path only now, once the new contents are complete.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        err << path << ": error: cannot write: " << ec.message() << '\n';
        // ec is reused here, and the removal's own outcome is not reported.
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

namespace {

// Printed to standard output on -h or --help. For import-man and import-md, --help reaches those
// commands, so this text is not shown for them.
constexpr const char* USAGE =
    "Usage: kivoc build SOURCE [-o MANUAL.KV]\n"
    "       kivoc dump MANUAL.KV [-o SOURCE] [--keep-dictionary]\n"
    "       kivoc check MANUAL.KV\n"
    "       kivoc import-man [-o DIR] [--section N]... [-j JOBS] [PAGE...]\n"
    "       kivoc import-md FILE.md... -o MANUAL.KV [--title TEXT]\n"
    "\n"
    "Compiles manual sources into Kivo manuals (.KV files), writes manuals back\n"
    "as source and checks them.\n"
    "\n"
    "  build    compile SOURCE; the manual goes to MANUAL.KV, or by default to\n"
    "           the source's name with the extension .KV\n"
    "  dump     write the manual as source, to SOURCE or to standard output\n"
    "  check    report what a viewer would stumble over in the manual\n"
    "  import-man  compile man pages (the named ones, or every page of the\n"
    "           named sections) into manuals in DIR, by default the user's data\n"
    "           folder ($XDG_DATA_HOME/kivo); see 'kivoc import-man --help'\n"
    "  import-md   compile Markdown files into one manual\n"
    "\n"
    "Options:\n"
    "  -o FILE            where the result goes\n"
    "  --keep-dictionary  (dump) keep the manual's dictionary and the exact bytes\n"
    "                     of its lines, so that build gives the same file back\n"
    "  -h, --help         show this text\n"
    "\n"
    "Messages go to standard error as FILE:LINE:COLUMN: error: TEXT.\n"
    "Exit status: 0 done, 1 errors in the input, 2 wrong usage.\n";

// The parsed arguments of build, dump and check. When no -o is given, output stays empty; build
// then derives a name, and dump writes to standard output.
struct Args {
    std::string command;
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    bool keep_dictionary = false;
    bool help = false;
};


// Replaces or adds the extension: "guide.txt" gives "guide.KV", and "docs/guide" gives
// "docs/guide.KV".
std::string default_output(const std::string& source) {
    std::filesystem::path p(source);
    return p.replace_extension(".KV").string();
}

int build(const Args& a, std::ostream& err) {
    const std::string& path = a.inputs[0];
    auto text = read_file(path, err);
    if (!text) return EXIT_INPUT_ERROR;
    Diagnostics diagnostics(path);
    // The manual goes to the file as it is laid out, a topic record at a time.
    class FileOutput : public ManualOutput {
    public:
        explicit FileOutput(std::ostream& out) : out_(out) {}
        void append(std::span<const uint8_t> bytes) override {
            out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        // Seeks to the start and writes the header over the bytes already there. Afterwards the
        // put position lies just past the header, not at the end, so appends made later would land
        // inside the file.
        void rewrite_start(std::span<const uint8_t> header) override {
            out_.seekp(0);
            append(header);
        }

    private:
        std::ostream& out_;
    };
    const std::string output = a.output.value_or(default_output(path));
    // The source path is passed as the input, so the output can never replace the source itself.
    // All writes go to the temporary file that write_file opened.
    const bool built = write_file(output, path, err, [&](std::ostream& out) {
        FileOutput file(out);
        // The source text is moved into the compiler. The lambda runs once, so the moved-from text
        // is not used again.
        const bool ok = compile_manual(std::move(*text), diagnostics, file);
        // Diagnostics are printed whether or not compiling succeeded, and before any write error
        // from write_file.
        diagnostics.print(err);
        return ok;
    });
    return built ? EXIT_DONE : EXIT_INPUT_ERROR;
}

int dump(const Args& a, std::ostream& out, std::ostream& err) {
    const std::string& path = a.inputs[0];
    const auto text = read_file(path, err);
    if (!text) return EXIT_INPUT_ERROR;
    // The file text is viewed as bytes without a copy. text outlives every use of the span.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    const DumpResult result = dump_manual(bytes, {a.keep_dictionary});
    if (!result.ok) {
        err << path << ": error: " << result.error << '\n';
        return EXIT_INPUT_ERROR;
    }
    // Notes are printed as warnings and do not change the exit status.
    for (const std::string& note : result.notes) err << path << ": warning: " << note << '\n';
    if (!a.output) {
        out << result.source;
        return EXIT_DONE;
    }
    // The manual's path is passed as the input, so -o cannot name the manual being dumped.
    return write_file(*a.output, result.source, path, err) ? EXIT_DONE : EXIT_INPUT_ERROR;
}

int check(const Args& a, std::ostream& out, std::ostream& err) {
    const std::string& path = a.inputs[0];
    const auto text = read_file(path, err);
    if (!text) return EXIT_INPUT_ERROR;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    // No manual comes back only when the file cannot be walked. Lesser faults come back as
    // findings in the manual.
    const ReadResult read = read_manual(bytes);
    if (!read.manual) {
        err << path << ": error: " << read.error << '\n';
        return EXIT_INPUT_ERROR;
    }
    int errors = 0;
    // Warnings are printed, but only errors count toward the exit status.
    for (const Finding& f : read.manual->findings) {
        err << path << (f.severity == Severity::error ? ": error: " : ": warning: ") << finding_place(f) << f.message
            << '\n';
        if (f.severity == Severity::error) ++errors;
    }
    const ManualSpec& spec = read.manual->spec;
    // The summary goes to standard output while the findings go to standard error. "error" takes a
    // plural only above one: 1 gives "1 error", 3 gives "3 errors".
    out << path << ": " << spec.topics.size() << " topics, " << (spec.format_byte == FORMAT_WIDE ? "wide" : "narrow")
        << " form, " << spec.dictionary.size() << " dictionary words: "
        << (errors ? std::to_string(errors) + " error" + (errors > 1 ? "s" : "") : std::string("no errors")) << '\n';
    return errors ? EXIT_INPUT_ERROR : EXIT_DONE;
}

}  // namespace

int run_kivoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The import commands take options of their own, such as --section and -j. So every argument
    // after the command name goes to them unparsed.
    if (!args.empty() && (args[0] == "import-man" || args[0] == "import-md")) {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        return args[0] == "import-man" ? run_import_man(rest, out, err) : run_import_md(rest, out, err);
    }
    Args a;
    // Options may come anywhere. The first argument that is not an option is the command, and each
    // later one is an input. A lone "-" has size 1, so it counts as an argument rather than an
    // option.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "-o") {
            if (i + 1 >= args.size()) return usage_error(err, "-o needs a file name");
            if (a.output) return usage_error(err, "-o given twice");
            a.output = args[++i];
        } else if (arg == "--keep-dictionary") {
            a.keep_dictionary = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(err, "unknown option '" + arg + "'");
        } else if (a.command.empty()) {
            a.command = arg;
        } else {
            a.inputs.push_back(arg);
        }
    }
    // Help is honoured after parsing, so it wins over the command checks below. An unknown option
    // or a bad -o has already ended the run by then, though.
    if (a.help) {
        out << USAGE;
        return EXIT_DONE;
    }
    const std::string commands = " (build, dump, check, import-man or import-md)";
    if (a.command.empty()) return usage_error(err, "no command given" + commands);
    if (a.command != "build" && a.command != "dump" && a.command != "check")
        return usage_error(err, "unknown command '" + a.command + "'" + commands);
    if (a.inputs.size() != 1)
        return usage_error(err, a.command + (a.inputs.empty() ? " needs one input file" : " takes one input file"));
    // Option combinations are checked only once the command is known, because options may come
    // before it.
    if (a.keep_dictionary && a.command != "dump") return usage_error(err, "--keep-dictionary belongs to dump");
    if (a.output && a.command == "check") return usage_error(err, "check writes no file; -o does not apply");
    if (a.command == "build") return build(a, err);
    if (a.command == "dump") return dump(a, out, err);
    return check(a, out, err);
}

}  // namespace kivo::tools
