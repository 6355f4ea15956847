// The utility library: registry layer, folders, header and string helpers, trace channel, general utilities.
