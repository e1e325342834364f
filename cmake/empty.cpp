// Keeps every library target non-empty while its folder has no units yet.
