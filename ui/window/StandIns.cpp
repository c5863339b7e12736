#include "ui/window/StandIns.h"

FolderColours& folderColours()
{
    static FolderColours colours;
    return colours;
}
