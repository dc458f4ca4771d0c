// Page-wide conversation state: the open conversations in creation order and
// the one on screen. Only the shared state lives here so far; making and
// connecting conversations belongs beside it.
export const MAX = 3;

export const convs = [];

// The id of the conversation shown in the chat screen, or null.
export let activeId = null;

export function setActiveId(id) {
  activeId = id ?? null;
}

export const getConv = (id) => convs.find((c) => c.id === id);

export const activeConv = () => (activeId == null ? undefined : getConv(activeId));
