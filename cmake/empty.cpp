// A room with no sources of its own yet.
