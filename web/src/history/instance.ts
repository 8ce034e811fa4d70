// The page's one history, replaying through the native edit commands.
import { delete_rows, delete_rows_batch, restore_rows, restore_rows_batch, update_cells_batch } from "../api/commands";
import { History } from "./model";

export const changes = new History({ update_cells_batch, restore_rows, delete_rows, restore_rows_batch, delete_rows_batch });
