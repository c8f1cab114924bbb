// plugin/archive/ops: the operations the WCX face calls, on top of the
// archive's entries (plugin/archive/entries).
//   pack.h            PackFiles: new entries into a new or existing archive
//   extract.h         testing and extracting the entry a reader stands at,
//                     every frame of it checked before the file gets its name,
//                     with its mode, through no link below the destination
//   delete.h          DeleteFiles: an archive rewritten without the named
//                     entries
//   rewrite.h         a new version of an archive in a temporary file,
//                     moved over the old one in one step
//   carry_over.h      an old archive's kept entries copied into the new one
//   kept_links.h      hard links whose target a rewrite drops
//   name_selection.h  which entries a list of host names picks
//   archive_lock.h    one writer at a time per archive
// This header declares nothing; it is the folder's map.
