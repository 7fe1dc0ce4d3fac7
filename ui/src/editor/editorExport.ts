// Copying and saving the edited picture need the export routine, which is not part of the
// page yet: until it is, the footer's Copy and Save stay disabled.
export const editorExportAvailable = false
