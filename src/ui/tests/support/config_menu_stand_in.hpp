// Test support: a stand-in of the configuration menu's document for the mod menu: a tab set
// "config_tabset" whose headers sit in "tabs", tab 4 ("tab_mods") holding "zorvek-mod-menu".
#pragma once

namespace zorvekui::testing {

inline constexpr const char* config_menu_stand_in = R"(<rml><head><style>
body { font-family: "DejaVu Sans"; font-size: 16px; line-height: 20px; width: 100%; height: 100%;
       display: flex; flex-direction: column; }
tabset { display: flex; flex-direction: column; width: 100%; height: 100%; }
tabs { display: flex; flex-direction: row; height: 40px; }
tab { display: block; width: 120px; tab-index: auto; focus: auto; }
panels { display: flex; flex: 1 1 auto; }
panel { display: flex; flex-direction: column; width: 100%; height: 1000px; }
</style></head><body><tabset id="config_tabset"><tabs id="tabs"><tab id="tab_general">General</tab>
<tab id="tab_controls">Controls</tab><tab id="tab_graphics">Graphics</tab><tab id="tab_sound">Sound</tab>
<tab id="tab_mods">Mods</tab><tab id="tab_debug">Debug</tab></tabs><panels><panel></panel><panel></panel>
<panel></panel><panel></panel><panel><zorvek-mod-menu></zorvek-mod-menu></panel><panel></panel></panels>
</tabset></body></rml>)";

} // namespace zorvekui::testing
