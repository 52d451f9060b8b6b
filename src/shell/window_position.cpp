#include "shell/window_position.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/file_reader.hpp"
#include "base/posix_io.hpp"
#include "shell/window_motion.hpp"

namespace quillet {

namespace {

constexpr int64_t kInsideMargin = 40;

// Reads the saved position while parsing, so that a repeated key is seen (a parsed document
// keeps only one of them). Only the top level is looked at; nested values are parsed and ignored.
class PositionReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<SavedWindowPosition> result() const {
        if (!x_ || !y_ || !*x_ || !*y_) return std::nullopt;
        if (kind_ == Kind::Array && items_ != 2) return std::nullopt;
        if (kind_ == Kind::None) return std::nullopt;
        return SavedWindowPosition{**x_, **y_};
    }

    bool null() override { return value({}); }
    bool boolean(bool) override { return value({}); }
    bool number_integer(number_integer_t v) override { return value(in_range(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return value({});
        return value(static_cast<int32_t>(v));
    }
    bool number_float(number_float_t, const string_t&) override { return value({}); }
    bool string(string_t&) override { return value({}); }
    bool binary(binary_t&) override { return value({}); }

    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        slot_ = nullptr;
        if (name == "x") slot_ = &x_;
        if (name == "y") slot_ = &y_;
        return !(slot_ && slot_->has_value());  // a repeated "x" or "y" makes the file unusable
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Kind { None, Object, Array };
    using Slot = std::optional<std::optional<int32_t>>;  // absent / present but unusable / value

    static std::optional<int32_t> in_range(int64_t v) {
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<int32_t>(v);
    }

    // A value at the current depth: at the top level it is one of the position's fields.
    bool value(std::optional<int32_t> v) {
        if (depth_ != 1) return true;
        if (kind_ == Kind::Object) {
            if (slot_) *slot_ = v;
            slot_ = nullptr;
        } else {
            if (items_ == 0) x_ = v;
            if (items_ == 1) y_ = v;
            ++items_;
        }
        return true;
    }

    bool open(Kind kind) {
        if (depth_ == 0) {
            kind_ = kind;
        } else {
            value({});
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Kind kind_ = Kind::None;
    int depth_ = 0;
    std::size_t items_ = 0;
    Slot x_, y_;
    Slot* slot_ = nullptr;
};

// The file is at most 33 bytes as written; a reader allows white space and keys around it.
constexpr std::size_t kMaxPositionFileBytes = 4096;

}  // namespace

std::filesystem::path window_position_path(const std::filesystem::path& folder) {
    return folder / kWindowPositionFile;
}

std::string format_saved_position(SavedWindowPosition position) {
    return "{\"x\":" + std::to_string(position.x) + ",\"y\":" + std::to_string(position.y) + "}";
}

std::optional<SavedWindowPosition> parse_saved_position(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file format does not allow one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    PositionReader reader;
    if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
    return reader.result();
}

bool position_fits_monitor(SavedWindowPosition position, fw::PhysicalSize size,
                           const fw::Monitor& monitor) {
    const WorkArea area = work_area_of(monitor);
    const int64_t right = saturate_i32(int64_t{position.x} + size.width);
    const int64_t bottom = saturate_i32(int64_t{position.y} + size.height);
    const int64_t min_x = saturate_i32(int64_t{area.x} + kInsideMargin);
    const int64_t max_x = saturate_i32(int64_t{area.x} + area.width - kInsideMargin);
    const int64_t min_y = saturate_i32(int64_t{area.y} + kInsideMargin);
    const int64_t max_y = saturate_i32(int64_t{area.y} + area.height - kInsideMargin);
    return right > min_x && position.x < max_x && bottom > min_y && position.y < max_y;
}

SavedWindowPosition pet_place(fw::PhysicalPosition position, fw::PhysicalSize size,
                              fw::PhysicalSize start_size) {
    if (size.width == 0 || size.height == 0) size = start_size;
    return {saturate_i32(int64_t{position.x} + size.width - start_size.width),
            saturate_i32(int64_t{position.y} + size.height - start_size.height)};
}

SavedWindowPosition PetPlaceSaver::place_of(fw::PhysicalPosition position,
                                            fw::PhysicalSize size) const {
    if (!start_size_) return {position.x, position.y};
    return pet_place(position, size, *start_size_);
}

void PetPlaceSaver::write(SavedWindowPosition place) {
    last_ = place;
    save_window_position(path_, place.x, place.y);
}

void PetPlaceSaver::moved(fw::PhysicalPosition position, fw::PhysicalSize size) {
    write(place_of(position, size));
}

void PetPlaceSaver::resized(fw::PhysicalPosition position, fw::PhysicalSize size) {
    auto place = place_of(position, size);
    if (place != last_) write(place);
}

void save_window_position(const std::filesystem::path& path, int32_t x, int32_t y) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // Written in place as the position file is specified, not through base::write_file_durably.
    // Opened without blocking and refused unless it is a regular file: a FIFO at the name would
    // otherwise hold the event loop until something read it.
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!fd) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (::ftruncate(fd.get(), 0) != 0) return;
    (void)base::write_all(fd.get(), format_saved_position({x, y}));
}

bool restore_window_position(fw::Window& window, const std::filesystem::path& path) {
    // A missing file, a FIFO, a device or a folder at the name: no saved position.
    auto text = base::read_file(path, kMaxPositionFileBytes);
    if (!text) return false;
    auto saved = parse_saved_position(*text);
    if (!saved) return false;
    auto monitors = window.available_monitors();
    if (!monitors) return false;
    auto size = window.outer_size();
    if (!size) return false;
    for (const auto& monitor : *monitors) {
        if (position_fits_monitor(*saved, *size, monitor)) {
            return window.set_position({saved->x, saved->y}).has_value();
        }
    }
    return false;
}

}  // namespace quillet
