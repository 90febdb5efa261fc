// A folder whose modules have not been written yet still builds as a library.
