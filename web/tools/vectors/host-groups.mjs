// The vector files of the host's side, written with the page's but
// reproduced by the C++ test only.
import * as bridgeCommands from './groups/bridge-commands.mjs';

export const HOST_GROUPS = [bridgeCommands];
