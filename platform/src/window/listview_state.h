// The live state of a list view ("SysListView32", window_listview.cpp):
// columns, rows with their sub-item texts, data and states, image lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ce/types.h"

namespace ce {
struct ModelListView;
}

namespace ce::win {

struct ListViewColumn {
  std::u16string text;
  int width = 0;
  int fmt = 0;
};
struct ListViewItem {
  std::vector<std::u16string> texts;  // [0] the label, then the sub-items
  int image = 0;
  LPARAM data = 0;
  UINT state = 0;  // LVIS_SELECTED, LVIS_FOCUSED
};
struct ListViewState {
  std::vector<ListViewColumn> columns;
  std::vector<ListViewItem> items;
  const void* normalImages = nullptr;  // HIMAGELIST handles, kept as given
  const void* smallImages = nullptr;
  const void* stateImages = nullptr;
  DWORD exStyle = 0;
  int top = 0;              // first row shown
  int left = 0;             // pixels the columns are scrolled to the left
  int ownerRowHeight = 0;   // LVS_OWNERDRAWFIXED: the height the parent measured (0: not yet)
  uint64_t generation = 0;  // grows with every change of the rows
};

// Where a list view's parts lie in its client area: the header, the rows
// and the scroll bars a list grows when its rows or columns do not fit.
struct ListViewGeometry {
  int header = 0;        // height of the header row
  int rowHeight = 1;
  int viewWidth = 0;     // client width less the vertical bar
  int rowsHeight = 0;    // client height less the header and the horizontal bar
  int rowsInView = 1;    // whole rows in that height (at least 1)
  int totalWidth = 0;    // all columns
  int hBar = 0, vBar = 0;  // thickness of the bars (0: none)
};
ListViewGeometry ListGeometryOf(const ListViewState& s, DWORD style, int clientWidth, int clientHeight);

// The list view's part of the model as the screen and automation see it.
void DescribeListView(const ListViewState& s, DWORD style, int clientWidth, int clientHeight,
                      ModelListView* out);

}  // namespace ce::win
