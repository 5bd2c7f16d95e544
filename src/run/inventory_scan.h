// The walk of an inventory run: the folder's entries, then gbren's, each looked at as a list
// run looks at a file, and handed to the inventory (actions/inventory.h).
#ifndef CARTWISE_RUN_INVENTORY_SCAN_H_
#define CARTWISE_RUN_INVENTORY_SCAN_H_

/// Lists the folder "." and then gbren (a link to a folder is read as that folder; no
/// gbren, nothing), one level each, fingerprints every file named "*.gb" as a list run does
/// (the same limits and read-ahead), and writes the inventory's table and summary. Changes
/// nothing. A folder that cannot be listed whole is said ("Cannot open <dir>"), and so is
/// a want of memory; then no table is written, as its statuses could be untrue.
void take_inventory();

#endif  // CARTWISE_RUN_INVENTORY_SCAN_H_
