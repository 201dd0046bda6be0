// Window commands: the recorder bar, its menu, the area frame and picker, the
// editor, compressor and permissions windows, and the list of what can be
// recorded.
#pragma once

#include "dispatch/command.h"

namespace kv::cmd {

Answer show_recorder(Call& call);
Answer show_permissions(Call& call);
Answer show_compressor(Call& call);
Answer open_editor(Call& call);
Answer show_area_frame(Call& call);
Answer open_area_picker(Call& call);
Answer hide_area_frame(Call& call);
Answer close_area_picker(Call& call);
Answer open_menu_window(Call& call);
Answer menu_show(Call& call);
Answer menu_take_items(Call& call);
Answer close_menu_window(Call& call);
Answer resize_bar(Call& call);
Answer list_sources(Call& call);

}  // namespace kv::cmd
