// Element by id; ids are the contract between markup and script.
export const $ = (id) => document.getElementById(id);
