#include "project/project.h"

namespace kv::project {

using kv::json::from_value;
using kv::json::Value;

Project default_project() { return Project{}; }
Media default_media() { return Media{}; }
Config default_config() { return Config{}; }
Styles default_styles() { return Styles{}; }
Background default_background() { return Background{}; }
Slice default_slice() { return Slice{}; }
Annotation default_annotation() { return Annotation{}; }
SubtitleStyle default_subtitle_style() { return SubtitleStyle{}; }
CameraLayoutRegion default_camera_layout_region() { return CameraLayoutRegion{}; }
CursorConfig default_cursor_config() { return CursorConfig{}; }
CameraConfig default_camera_config() { return CameraConfig{}; }
Output default_output() { return Output{}; }
Animations default_animations() { return Animations{}; }
SpringConfig default_spring_config() { return SpringConfig{}; }
AudioConfig default_audio_config() { return AudioConfig{}; }
KeystrokeConfig default_keystroke_config() { return KeystrokeConfig{}; }
Watermark default_watermark() { return Watermark{}; }

std::string_view zoom_kind_name(ZoomKind k)
{
    constexpr const auto& names = kv::json::names_of<ZoomKind>;
    auto i = static_cast<std::size_t>(k);
    return i < names.size() ? names[i] : std::string_view();
}

std::string_view click_effect_name(ClickEffect e)
{
    constexpr const auto& names = kv::json::names_of<ClickEffect>;
    auto i = static_cast<std::size_t>(e);
    return i < names.size() ? names[i] : std::string_view();
}

Result<Project> parse_project(std::string_view bytes)
{
    return kv::json::from_text<Project>(bytes);
}

Result<Project> read_project_value(const Value& v)
{
    return from_value<Project>(v);
}

namespace {

// Data URLs make most of a large project; size the buffer once.
std::size_t size_hint(const Project& p)
{
    std::size_t n = 16384 + p.config.watermark.image.size();
    if (p.config.styles.background.image)
        n += p.config.styles.background.image->size();
    return n;
}

}  // namespace

void write_project(const Project& p, std::string& out)
{
    kv::json::append_text(out, p, kv::json::Layout::Compact);
}

std::string write_project(const Project& p)
{
    std::string s;
    s.reserve(size_hint(p));
    write_project(p, s);
    return s;
}

std::string write_project_indented(const Project& p)
{
    std::string s;
    s.reserve(size_hint(p) * 2);
    kv::json::append_text(s, p, kv::json::Layout::Indented);
    return s;
}

Result<std::string> write_project_file(const Project& p)
{
    if (auto where = kv::json::first_non_finite(p))
        return fail("cannot save the project: `" + *where + "` is not a finite number");
    return write_project_indented(p);
}

Result<Media> read_media_value(const Value& v) { return from_value<Media>(v); }
Result<Rect> read_rect_value(const Value& v) { return from_value<Rect>(v); }
Result<Point> read_point_value(const Value& v) { return from_value<Point>(v); }
Result<Scene> read_scene_value(const Value& v) { return from_value<Scene>(v); }
Result<Slice> read_slice_value(const Value& v) { return from_value<Slice>(v); }
Result<Transition> read_transition_value(const Value& v) { return from_value<Transition>(v); }
Result<ZoomRegion> read_zoom_region_value(const Value& v) { return from_value<ZoomRegion>(v); }
Result<ZoomKind> read_zoom_kind_value(const Value& v) { return from_value<ZoomKind>(v); }
Result<CameraLayoutRegion> read_camera_layout_region_value(const Value& v)
{
    return from_value<CameraLayoutRegion>(v);
}
Result<Annotation> read_annotation_value(const Value& v) { return from_value<Annotation>(v); }
Result<std::vector<Annotation>> read_annotation_list_value(const Value& v)
{
    return from_value<std::vector<Annotation>>(v);
}
Result<Subtitle> read_subtitle_value(const Value& v) { return from_value<Subtitle>(v); }
Result<std::vector<Subtitle>> read_subtitle_list_value(const Value& v)
{
    return from_value<std::vector<Subtitle>>(v);
}
Result<MusicTrack> read_music_track_value(const Value& v) { return from_value<MusicTrack>(v); }
Result<MusicClip> read_music_clip_value(const Value& v) { return from_value<MusicClip>(v); }
Result<std::vector<MusicClip>> read_music_clip_list_value(const Value& v)
{
    return from_value<std::vector<MusicClip>>(v);
}
Result<Config> read_config_value(const Value& v) { return from_value<Config>(v); }
Result<CursorConfig> read_cursor_config_value(const Value& v) { return from_value<CursorConfig>(v); }
Result<ClickEffect> read_click_effect_value(const Value& v) { return from_value<ClickEffect>(v); }
Result<CameraConfig> read_camera_config_value(const Value& v) { return from_value<CameraConfig>(v); }
Result<Styles> read_styles_value(const Value& v) { return from_value<Styles>(v); }
Result<Shadow> read_shadow_value(const Value& v) { return from_value<Shadow>(v); }
Result<Inset> read_inset_value(const Value& v) { return from_value<Inset>(v); }
Result<Background> read_background_value(const Value& v) { return from_value<Background>(v); }
Result<Output> read_output_value(const Value& v) { return from_value<Output>(v); }
Result<Animations> read_animations_value(const Value& v) { return from_value<Animations>(v); }
Result<SpringConfig> read_spring_config_value(const Value& v) { return from_value<SpringConfig>(v); }
Result<AudioConfig> read_audio_config_value(const Value& v) { return from_value<AudioConfig>(v); }
Result<KeystrokeConfig> read_keystroke_config_value(const Value& v) { return from_value<KeystrokeConfig>(v); }
Result<SubtitleStyle> read_subtitle_style_value(const Value& v) { return from_value<SubtitleStyle>(v); }
Result<Watermark> read_watermark_value(const Value& v) { return from_value<Watermark>(v); }

}  // namespace kv::project
