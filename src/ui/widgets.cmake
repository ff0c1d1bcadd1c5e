# Window-free decisions of the main window, testable without a display.
add_library(veilpost_ui_logic STATIC
  BannerChoice.h BannerChoice.cpp
  CommandLine.h CommandLine.cpp
  PortSearch.h PortSearch.cpp
)
target_link_libraries(veilpost_ui_logic PUBLIC Qt6::Core veilpost_settings)

# The main window and its widgets.
add_library(veilpost_ui STATIC
  Form1.ui Form1.h Form1.cpp
  TrafficLogView.h TrafficLogView.cpp
  StatusBar.h StatusBar.cpp
  NegativeListItem.h NegativeListItem.cpp
  MessageBoxHandler.h MessageBoxHandler.cpp
  RunGui.h RunGui.cpp
)
target_link_libraries(veilpost_ui PUBLIC
  Qt6::Widgets Qt6::Network
  veilpost_ui_logic veilpost_ui_core veilpost_settings
  veilpost_relay veilpost_desktop veilpost_info
)
